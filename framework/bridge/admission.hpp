#pragma once
// Admission and routing of a call, the same for both roads: the origin kind,
// the invoke key, the permission look-up, the gate and the routing to a
// plugin or to the app-command handler.
#include <functional>
#include <string>

#include "framework/acl/authority.hpp"
#include "framework/app/handle.hpp"
#include "framework/bridge/call.hpp"

namespace dn::bridge {
// Local for `bridge://localhost` and for the scheme, host and port of the
// front-end address; remote, with the origin, otherwise. An opaque origin
// (none) is remote and matches no pattern.
acl::Origin origin_kind(const std::optional<Url>& origin, const Url& frontend);

// What the runtime gives the bridge: the per-run invoke key (Z85 text, held
// in memory only) and the handler of commands without the plugin prefix,
// false when it does not know the command.
struct BridgeKeys {
  std::string invoke_key;
  std::function<bool(Invoke&)> app_commands;
};

// True when the key is the run's invoke key; otherwise the request is to be
// dropped, and this writes the one notice on standard error.
bool invoke_key_admitted(const BridgeKeys& keys, std::string_view key);

// Admits the call from the document of a web view (whose window has the
// same label) and hands it on, or answers its refusal through the reply. A
// call with a wrong invoke key is dropped: no answer, one notice on
// standard error.
void admit(const AppHandle& app, const BridgeKeys& keys, const PageDocument& from, Call call,
           const CallAnswer& reply);
}  // namespace dn::bridge

#pragma once
// The permission authority: the resolved permission tables behind one lock,
// and the look-ups the bridge and the plugins make.
//
// NOTE: placeholder contract; the tables, patterns and look-ups are filled in
// by the permission model.
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/base/json.hpp"
#include "framework/base/url.hpp"

namespace dn::acl {
// Where a request comes from: a local page, or a remote address.
struct Origin {
  bool local = true;
  std::optional<Url> url;  // set for remote requests
  static Origin make_local() { return {}; }
  static Origin make_remote(Url u) { return Origin{false, std::move(u)}; }
};

// An allow list and a deny list of JSON values.
struct Scope {
  std::vector<Json> allow;
  std::vector<Json> deny;
};

// One entry of the granted or refused command tables (copied out of the
// tables by the look-up).
struct Grant {
  std::optional<std::uint64_t> scope;
  std::vector<std::string> windows;   // glob patterns, as written
  std::vector<std::string> webviews;  // glob patterns, as written
  bool local = true;                  // origin context
  std::string remote_pattern;         // URL pattern text for remote grants
};

class PermissionAuthority {
 public:
  // The matching grants in list order, or none.
  std::optional<std::vector<Grant>> resolve_access(std::string_view command,
                                                   std::string_view window,
                                                   std::string_view webview,
                                                   const Origin& origin) const;
  std::optional<Scope> global_scope(std::string_view manifest_key) const;
  std::optional<Scope> command_scope(std::uint64_t reference) const;
  bool has_app_manifest() const;

 private:
  mutable std::mutex mutex_;
};
}  // namespace dn::acl

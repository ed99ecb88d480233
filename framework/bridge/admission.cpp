/*
 * Admits a bridge call and routes it. The origin is classified first; then the invoke key is
 * checked, grants are looked up when the app has an authority, and the gate is applied. An Invoke
 * is then built and sent either to the app-command handler or to the plugin named after "plugin:".
 * A wrong key is withheld silently with a notice; every other refusal is answered through
 * reply.reject.
 */
#include "framework/bridge/admission.hpp"

#include <fmt/format.h>

#include <cstdio>
#include <exception>

#include "framework/app/invoke.hpp"
#include "framework/app/plugin.hpp"
#include "framework/bridge/invoke_key.hpp"

namespace dn::bridge {
namespace {
// Runs a command; a command that throws fails its call with the exception's
// text instead of ending the program. True when the command was known.
template <class F>
bool guarded(const CallAnswer& reply, F&& run) {
  // When the command throws, the thrown answer is sent and true is returned, so the caller does
  // not also reject the call as "not found".
  try {
    return run();
  } catch (...) {
    reply.respond(thrown_answer());
  }
  return true;
}
}  // namespace

namespace {
constexpr std::string_view kPluginPrefix = "plugin:";
constexpr std::string_view kChannelFetch = "plugin:__BRIDGE_CHANNEL__|fetch";

void note_wrong_key() {
  std::fputs("bridge: a request carried a wrong invoke key and was dropped\n", stderr);
}

std::string not_allowed(std::string_view command) {
  return fmt::format("Command {} not allowed by ACL", command);
}
std::string plugin_not_found(std::string_view plugin) {
  return fmt::format("plugin {} not found", plugin);
}
std::string command_not_found(std::string_view command) {
  return fmt::format("Command {} not found", command);
}
}  // namespace

acl::Origin origin_kind(const std::optional<Url>& origin, const Url& frontend) {
  if (!origin) return acl::Origin{false, std::nullopt};
  // This scheme and host are local whatever the front-end address is.
  if (origin->scheme() == "bridge" && origin->host() == "localhost")
    return acl::Origin::make_local();
  if (origin->same_origin(frontend)) return acl::Origin::make_local();
  // The program registers no URI scheme of its own, so no other scheme
  // counts as local.
  return acl::Origin::make_remote(*origin);
}

bool invoke_key_admitted(const BridgeKeys& keys, std::string_view key) {
  if (invoke_key_matches(key, keys.invoke_key)) return true;
  note_wrong_key();
  return false;
}

void admit(const AppHandle& app, const BridgeKeys& keys, const PageDocument& from, Call call,
           const CallAnswer& reply) {
  const std::string& webview = from.webview;
  acl::Origin origin = origin_kind(call.origin, app.config().frontend);
  // The key is checked before any permission lookup, so a call with a wrong key gets no answer of
  // any kind.
  if (!invoke_key_admitted(keys, call.invoke_key)) {
    reply.withhold();
    return;
  }

  const bool is_plugin = call.command.starts_with(kPluginPrefix);
  std::optional<std::vector<acl::Grant>> grants;
  bool app_manifest = false;
  // Without an authority, grants stay empty and there is no manifest.
  if (auto authority = app.authority()) {
    grants = authority->resolve_access(call.command, webview, webview, origin);
    app_manifest = authority->has_app_manifest();
  }
  // A call with no grants is refused unless one of two things holds. Either it is a local,
  // non-plugin call and the app has no manifest, or it is the channel fetch, which passes from any
  // origin. So a remote call to an app command needs grants.
  if ((!origin.local || app_manifest || is_plugin) && call.command != kChannelFetch && !grants) {
    reply.reject(not_allowed(call.command));
    return;
  }

  Invoke invoke;
  invoke.body = std::move(call.body);
  invoke.headers = std::move(call.headers);
  invoke.app = app;
  invoke.window_label = webview;
  invoke.webview_label = webview;
  invoke.document = from.document;
  if (grants) invoke.grants = std::move(*grants);
  invoke.repeated_keys = std::move(call.repeated_keys);
  invoke.reply = reply;

  if (!is_plugin) {
    invoke.command = call.command;
    // An empty handler counts as "not known", and the call is rejected as not found.
    bool known = guarded(reply, [&] { return keys.app_commands && keys.app_commands(invoke); });
    if (!known) reply.reject(command_not_found(call.command));
    return;
  }
  // "plugin:fs|read|x" gives the name "fs" and the piece "read". "plugin:fs" gives an empty piece.
  // The channel fetch is routed to a plugin named "__BRIDGE_CHANNEL__" with the piece "fetch".
  std::string_view rest = std::string_view(call.command).substr(kPluginPrefix.size());
  std::size_t bar = rest.find('|');
  std::string_view name = rest.substr(0, bar);
  std::string_view piece;
  if (bar != std::string_view::npos) {
    piece = rest.substr(bar + 1);
    piece = piece.substr(0, piece.find('|'));
  }
  auto plugin = app.plugin(name);
  if (!plugin) {
    reply.reject(plugin_not_found(name));
    return;
  }
  invoke.command = std::string(piece);
  // A plugin that returns false has not recognised the piece.
  if (!guarded(reply, [&] { return plugin->handle(invoke); })) {
    reply.reject(command_not_found(piece));
  }
}
}  // namespace dn::bridge

// The manifests of the dialog, shell and secret-store plugins.
#include "config/manifests.hpp"

namespace dn::config {
// All three dialog commands are default; the four extra permissions let ask and confirm grant or
// refuse the message command, for ten permissions in all.
acl::Manifest make_dialog_manifest() {
  acl::Manifest m = command_manifest({"message", "open", "save"}, {"message", "save", "open"});
  // Ask and confirm dialogs are message dialogs: their permissions name `message`.
  for (auto p : {command_permission("allow-ask", {"message"}),
                 command_permission("allow-confirm", {"message"}),
                 command_permission("deny-ask", {}, {"message"}),
                 command_permission("deny-confirm", {}, {"message"})}) {
    // None of these identifiers is made from a command name, so emplace meets no existing key
    // here.
    m.permissions.emplace(p.identifier, std::move(p));
  }
  return m;
}

// Of the five shell commands only open is default; execute, spawn, kill and stdin_write need
// explicit allow- grants.
acl::Manifest make_shell_manifest() {
  return command_manifest({"execute", "kill", "open", "spawn", "stdin_write"}, {"open"});
}

// destroy, remove_secret and remove_store_record stay out of the default set.
acl::Manifest make_coffer_manifest() {
  return command_manifest({"create_client", "destroy", "execute_procedure", "get_store_record",
                           "initialize", "load_client", "remove_secret", "remove_store_record",
                           "save", "save_secret", "save_store_record"},
                          {"create_client", "get_store_record", "initialize", "execute_procedure",
                           "load_client", "save_secret", "save_store_record", "save"});
}
}  // namespace dn::config

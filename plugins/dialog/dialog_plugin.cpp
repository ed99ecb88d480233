#include "plugins/dialog/dialog_plugin.hpp"

#include "framework/acl/manifest_rules.hpp"
#include "plugins/dialog/open_panel.hpp"

namespace dn::embedded {
extern const std::string_view global_api_dialog;
extern const std::string_view dialog_page_script;
}  // namespace dn::embedded

namespace dn::plugins::dialog {
namespace {
// The manifest's commands in the order of its default set. Message and save
// dialogs are not served here.
const TableEntry<WorkerCommand> kCommands[] = {
    {"message", true},
    {"save", true},
    // The worker waits for the panel, which the main thread shows.
    {"open", true, open_command},
};
}  // namespace

std::span<const TableEntry<WorkerCommand>> command_table() { return kCommands; }

std::shared_ptr<Plugin> make() {
  return std::make_shared<WorkerTablePlugin>("dialog", embedded::dialog_page_script, kCommands);
}

acl::Manifest manifest() {
  acl::Manifest m = acl::command_manifest(command_lines(command_table()));
  // Ask and confirm dialogs are message dialogs: their permissions name `message`.
  for (auto p : {acl::command_permission("allow-ask", {"message"}),
                 acl::command_permission("allow-confirm", {"message"}),
                 acl::command_permission("deny-ask", {}, {"message"}),
                 acl::command_permission("deny-confirm", {}, {"message"})}) {
    m.permissions.emplace(p.identifier, std::move(p));
  }
  return m;
}
std::string_view global_api_script() { return embedded::global_api_dialog; }
}  // namespace dn::plugins::dialog

#pragma once
// The `dialog` plugin: its command table, its manifest and the plugin.
#include <memory>
#include <span>

#include "framework/acl/records.hpp"
#include "framework/app/command_table.hpp"

namespace dn::plugins::dialog {
std::span<const TableEntry<WorkerCommand>> command_table();
std::shared_ptr<Plugin> make();
acl::Manifest manifest();
// The plugin's namespace of the global page API, installed when the
// global API is on.
std::string_view global_api_script();
}  // namespace dn::plugins::dialog

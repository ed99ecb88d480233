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
}  // namespace dn::plugins::dialog

#pragma once
// The secret-store commands the page calls, each run on the worker pool: the
// plugin's command table and the manifest made from it.
#include <span>

#include "framework/acl/records.hpp"
#include "framework/app/command_table.hpp"

namespace dn::plugins::coffer {
std::span<const TableEntry<WorkerCommand>> command_table();
acl::Manifest manifest();
// The plugin's namespace of the global page API, installed when the
// global API is on.
std::string_view global_api_script();
}  // namespace dn::plugins::coffer

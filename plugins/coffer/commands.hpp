#pragma once
// The secret-store commands the page calls, each run on the worker pool: the
// plugin's command table and the manifest made from it.
#include <span>

#include "framework/acl/records.hpp"
#include "framework/app/command_table.hpp"

namespace dn::plugins::coffer {
std::span<const TableEntry<WorkerCommand>> command_table();
acl::Manifest manifest();
}  // namespace dn::plugins::coffer

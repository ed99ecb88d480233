#pragma once
// The secret-store commands the page calls; each one runs on the worker pool.
#include "framework/app/invoke.hpp"

namespace dn::plugins::coffer {
// Starts the command named by invoke.command; false when there is none of that name.
bool start_command(Invoke& invoke);
// The commands start_command serves.
std::vector<std::string> command_names();
}  // namespace dn::plugins::coffer

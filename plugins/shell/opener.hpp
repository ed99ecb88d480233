#pragma once
// The opener: hands an address to the system's default handler, or to a
// named program, and waits until the launcher has exited.
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "framework/base/error.hpp"

namespace dn::plugins::shell {
// The launch command for the address: `xdg-open ADDRESS` for the default
// handler; with a program, that program's executable and the address.
std::vector<std::string> launch_command(const std::string& address,
                                        const std::optional<std::string>& program);

// Runs the launch command with its standard streams on the null device and
// waits for it. Fails with the system's error text when the launcher cannot
// be started, and with "Launcher {command} failed with {status}" when it
// exits with a non-zero status.
std::expected<void, Error> open(const std::string& address,
                                const std::optional<std::string>& program = std::nullopt);
}  // namespace dn::plugins::shell

#include "plugins/shell/opener.hpp"

#include <fmt/format.h>

#include <array>
#include <string_view>
#include <utility>

#include "framework/base/child_process.hpp"
#include "framework/base/error.hpp"

namespace dn::plugins::shell {
namespace {
// The program names the opener is given, and the Linux executables that
// stand for them. "open" is the desktop's default handler here: the
// /usr/bin/open of a Linux system is a different tool altogether. Any other
// name is run as it stands, looked up on PATH.
constexpr std::array<std::pair<std::string_view, std::string_view>, 4> kExecutables{{
    {"open", "xdg-open"},
    {"Firefox", "firefox"},
    {"Google Chrome", "google-chrome"},
    {"Chromium", "chromium"},
}};
}  // namespace

std::vector<std::string> launch_command(const std::string& address,
                                        const std::optional<std::string>& program) {
  if (!program) return {"xdg-open", address};
  std::string executable = *program;
  for (const auto& [name, exe] : kExecutables) {
    if (*program == name) executable = exe;
  }
  if (executable == "gio") return {"gio", "open", address};
  return {executable, address};
}

std::expected<void, Error> open(const std::string& address,
                                const std::optional<std::string>& program) {
  auto command = launch_command(address, program);
  auto outcome = run_child(command);
  if (!outcome) return std::unexpected(std::move(outcome.error()));
  if (!exited_cleanly(outcome->wait_status)) {
    return std::unexpected(fmt::format("Launcher {} failed with {}", describe_command(command),
                                       describe_wait_status(outcome->wait_status)));
  }
  return {};
}
}  // namespace dn::plugins::shell

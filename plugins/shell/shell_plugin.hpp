#pragma once
// The `shell` plugin: `open` hands an address that passes the open scope to
// the opener, with the system's default handler or a named program.
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "framework/acl/records.hpp"
#include "framework/app/command_table.hpp"

namespace dn::plugins::shell {
std::span<const TableEntry<WorkerCommand>> command_table();
std::shared_ptr<Plugin> make();
acl::Manifest manifest();
// The plugin's namespace of the global page API, installed when the
// global API is on.
std::string_view global_api_script();

// The open scope of the default settings.
inline constexpr std::string_view kOpenScopePattern =
    R"(^((mailto:\w+)|(tel:\w+)|(https?://\w+)).+)";

// Whether the address passes the open scope (Unicode word characters,
// anchored at the start only).
bool matches_open_scope(std::string_view address);

// The program name handed to the opener for the page's `with` text
// (compared lower-cased); none when the text names no known program.
std::optional<std::string> program_name(std::string_view with);
}  // namespace dn::plugins::shell

#pragma once
// The program's data folder inside the application data directory, and the
// two clocks the worker status record is stamped with.
#include <time.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "framework/app/handle.hpp"
#include "framework/base/error.hpp"

namespace dn::desktop {
inline constexpr std::string_view kWorkerFolderName = "dunmar";

// Makes sure the folder and each missing parent exist (0777 less the umask);
// a folder that is already there, or that someone else creates at the same
// moment, is fine. The system's error text otherwise.
std::expected<void, Error> create_folder_all(const std::filesystem::path& folder);

// The application data directory joined with "dunmar", created if missing.
// "unknown path" without a home folder, the system's error text when the
// folder cannot be created.
std::expected<std::filesystem::path, Error> worker_dir(const AppHandle& app);

// Whole seconds since 1970-01-01 UTC of a wall-clock reading, the fraction
// dropped; 0 for a reading before then.
std::uint64_t unix_seconds(const timespec& wall);
// The real-time clock now, as above. Never fails.
std::uint64_t now_unix_seconds();
// The process start time: now_unix_seconds at the first call, from any
// thread; every later call returns the same value.
std::uint64_t started_at();
}  // namespace dn::desktop

/*
 * Finds or creates the program's data folder under the app data directory. It also reads the wall
 * clock in whole Unix seconds, with the start time fixed at the first reading.
 */
#include "src/worker_folder.hpp"

#include "framework/base/error.hpp"
#include "framework/base/file_write.hpp"

namespace dn::desktop {
std::expected<void, Error> create_folder_all(const std::filesystem::path& folder) {
  return make_folders(folder);
}

std::expected<std::filesystem::path, Error> worker_dir(const AppHandle& app) {
  auto data = app.path().app_data_dir();
  if (!data) return std::unexpected(data.error());
  auto folder = *data / kWorkerFolderName;
  if (auto ok = create_folder_all(folder); !ok) return std::unexpected(ok.error());
  return folder;
}

std::uint64_t unix_seconds(const timespec& wall) {
  // Negative readings clamp to 0; for example, tv_sec -5 gives 0, while tv_sec 100 gives 100
  // whatever the nanoseconds.
  return wall.tv_sec < 0 ? 0 : static_cast<std::uint64_t>(wall.tv_sec);
}

std::uint64_t now_unix_seconds() {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  return unix_seconds(now);
}

std::uint64_t started_at() {
  // A function-local static is initialised once, even under concurrent first calls, so every
  // caller sees one value.
  static const std::uint64_t value = now_unix_seconds();
  return value;
}
}  // namespace dn::desktop

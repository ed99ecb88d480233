#include "src/worker_folder.hpp"

#include <sys/stat.h>

#include <cerrno>

#include "framework/base/os_error.hpp"

namespace dn::desktop {
namespace {
bool is_folder(const std::filesystem::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// One mkdir; an existing folder counts as success, a missing parent is
// reported as ENOENT so that the caller can create it first.
int make_one(const std::filesystem::path& folder) {
  if (::mkdir(folder.c_str(), 0777) == 0) return 0;
  int err = errno;
  if (err != ENOENT && is_folder(folder)) return 0;
  return err;
}
}  // namespace

std::expected<void, std::string> create_folder_all(const std::filesystem::path& folder) {
  if (folder.empty()) return {};
  int err = make_one(folder);
  if (err == ENOENT) {
    auto parent = folder.parent_path();
    if (parent.empty() || parent == folder) return std::unexpected(os_error_text(err));
    if (auto ok = create_folder_all(parent); !ok) return ok;
    err = make_one(folder);
  }
  if (err != 0) return std::unexpected(os_error_text(err));
  return {};
}

std::expected<std::filesystem::path, std::string> worker_dir(const AppHandle& app) {
  auto data = app.path().app_data_dir();
  if (!data) return std::unexpected(data.error());
  auto folder = *data / kWorkerFolderName;
  if (auto ok = create_folder_all(folder); !ok) return std::unexpected(ok.error());
  return folder;
}

std::uint64_t unix_seconds(const timespec& wall) {
  return wall.tv_sec < 0 ? 0 : static_cast<std::uint64_t>(wall.tv_sec);
}

std::uint64_t now_unix_seconds() {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  return unix_seconds(now);
}

std::uint64_t started_at() {
  static const std::uint64_t value = now_unix_seconds();
  return value;
}
}  // namespace dn::desktop

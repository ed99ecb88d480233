#include "framework/base/file_write.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "framework/base/file_io.hpp"
#include "framework/base/unique_fd.hpp"

namespace dn {
namespace {
using Done = std::expected<void, Error>;

// Writes all of bytes to the open file, flushes if asked and closes it.
Done fill(UniqueFd fd, std::string_view bytes, bool flush) {
  Done done = write_all(fd.get(), bytes);
  if (done && flush && ::fsync(fd.get()) != 0) done = std::unexpected(Error::last_system());
  if (auto closed = fd.close(); done) done = closed;
  return done;
}

OpenedFd open_for_writing(const std::filesystem::path& path, int flags, mode_t mode) {
  return opened_fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | flags, mode));
}

bool is_folder(const std::filesystem::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// One mkdir; an existing folder counts as success, a missing parent is
// ENOENT so that the caller can make it first.
Done make_one(const std::filesystem::path& folder, mode_t mode) {
  if (::mkdir(folder.c_str(), mode) == 0) return {};
  const int err = errno;
  if (err != ENOENT && is_folder(folder)) return {};
  return std::unexpected(Error::system(err));
}
}  // namespace

Done write_new_file(const std::filesystem::path& path, std::string_view bytes, bool flush,
                    mode_t mode) {
  auto fd = open_for_writing(path, O_EXCL, mode);
  if (!fd) return std::unexpected(std::move(fd.error()));
  Done done = fill(std::move(*fd), bytes, flush);
  if (!done) ::unlink(path.c_str());
  return done;
}

Done replace_file(const std::filesystem::path& target, std::string_view bytes,
                  const ReplaceOptions& options) {
  const auto temporary = target.parent_path() / options.temporary_name;
  ::unlink(temporary.c_str());
  Done done = write_new_file(temporary, bytes, options.flush);
  if (done && ::rename(temporary.c_str(), target.c_str()) != 0) {
    done = std::unexpected(Error::last_system());
    ::unlink(temporary.c_str());
  }
  if (done || !options.in_place_when_folder_refuses) return done;
  if (!done.error().is_errno(EACCES) && !done.error().is_errno(EPERM)) return done;
  auto fd = open_for_writing(target, O_TRUNC, 0666);
  if (!fd) return std::unexpected(std::move(fd.error()));
  return fill(std::move(*fd), bytes, options.flush);
}

Done make_folders(const std::filesystem::path& folder, mode_t mode) {
  if (folder.empty()) return {};
  Done done = make_one(folder, mode);
  if (!done && done.error().is_errno(ENOENT)) {
    const auto parent = folder.parent_path();
    if (parent.empty() || parent == folder) return done;
    if (auto made = make_folders(parent, mode); !made) return made;
    done = make_one(folder, mode);
  }
  return done;
}
}  // namespace dn

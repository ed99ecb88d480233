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
// Writes all of bytes to the open file, flushes if asked and closes it.
int fill(UniqueFd fd, std::string_view bytes, bool flush) {
  int err = write_all(fd.get(), bytes);
  if (err == 0 && flush && ::fsync(fd.get()) != 0) err = errno;
  if (const int closed = fd.close(); err == 0) err = closed;
  return err;
}

int open_for_writing(const std::filesystem::path& path, int flags, mode_t mode, UniqueFd& out) {
  auto fd = opened_fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | flags, mode));
  if (!fd) return fd.error();
  out = std::move(*fd);
  return 0;
}

bool is_folder(const std::filesystem::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// One mkdir; an existing folder counts as success, a missing parent is
// ENOENT so that the caller can make it first.
int make_one(const std::filesystem::path& folder, mode_t mode) {
  if (::mkdir(folder.c_str(), mode) == 0) return 0;
  const int err = errno;
  if (err != ENOENT && is_folder(folder)) return 0;
  return err;
}
}  // namespace

int write_new_file(const std::filesystem::path& path, std::string_view bytes, bool flush,
                   mode_t mode) {
  UniqueFd fd;
  if (int err = open_for_writing(path, O_EXCL, mode, fd); err != 0) return err;
  const int err = fill(std::move(fd), bytes, flush);
  if (err != 0) ::unlink(path.c_str());
  return err;
}

int replace_file(const std::filesystem::path& target, std::string_view bytes,
                 const ReplaceOptions& options) {
  const auto temporary = target.parent_path() / options.temporary_name;
  ::unlink(temporary.c_str());
  int err = write_new_file(temporary, bytes, options.flush);
  if (err == 0 && ::rename(temporary.c_str(), target.c_str()) != 0) {
    err = errno;
    ::unlink(temporary.c_str());
  }
  const bool refused = err == EACCES || err == EPERM;
  if (err == 0 || !refused || !options.in_place_when_folder_refuses) return err;
  UniqueFd fd;
  if (int opened = open_for_writing(target, O_TRUNC, 0666, fd); opened != 0) return opened;
  return fill(std::move(fd), bytes, options.flush);
}

int make_folders(const std::filesystem::path& folder, mode_t mode) {
  if (folder.empty()) return 0;
  int err = make_one(folder, mode);
  if (err == ENOENT) {
    const auto parent = folder.parent_path();
    if (parent.empty() || parent == folder) return err;
    if (int made = make_folders(parent, mode); made != 0) return made;
    err = make_one(folder, mode);
  }
  return err;
}
}  // namespace dn

#include "plugins/fs/no_link_open.hpp"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

namespace dn::plugins::fs {
namespace {
// Where the walk starts (the root, or the current folder for a relative
// path) and the components below it; false when a component is "..".
struct Walk {
  bool absolute = false;
  std::vector<std::string> parts;
};

bool split(const std::filesystem::path& path, Walk& out) {
  const std::string& text = path.native();
  out.absolute = !text.empty() && text[0] == '/';
  std::size_t i = 0;
  while (i <= text.size()) {
    std::size_t j = text.find('/', i);
    if (j == std::string::npos) j = text.size();
    std::string part = text.substr(i, j - i);
    if (part == "..") return false;
    if (!part.empty() && part != ".") out.parts.push_back(std::move(part));
    i = j + 1;
  }
  return true;
}

int start_of(const Walk& walk) {
  const int fd = ::open(walk.absolute ? "/" : ".", O_PATH | O_DIRECTORY | O_CLOEXEC);
  return fd < 0 ? -errno : fd;
}

// Opens `parts[0..count)` below `fd` as folders, one at a time, never
// following a link; takes ownership of `fd`.
int walk_folders(int fd, const std::vector<std::string>& parts, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    const int next = ::openat(fd, parts[i].c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    const int err = errno;
    ::close(fd);
    if (next < 0) return -err;
    fd = next;
  }
  return fd;
}

int open_last(int dir, const Walk& walk, int flags, mode_t mode) {
  const char* name = walk.parts.empty() ? "." : walk.parts.back().c_str();
  const int fd = ::openat(dir, name, flags | O_NOFOLLOW | O_CLOEXEC, mode);
  const int err = errno;
  ::close(dir);
  if (fd < 0) return -err;
  // A path-only open gives the link itself instead of refusing it.
  struct stat st {};
  if ((flags & O_PATH) != 0 && (::fstat(fd, &st) != 0 || S_ISLNK(st.st_mode))) {
    ::close(fd);
    return -ELOOP;
  }
  return fd;
}
}  // namespace

int open_by_walk(const std::filesystem::path& path, int flags, mode_t mode) {
  Walk walk;
  if (!split(path, walk)) return -ENOENT;
  if (walk.parts.empty() && !walk.absolute) return -ENOENT;
  int dir = start_of(walk);
  if (dir < 0) return dir;
  dir = walk_folders(dir, walk.parts, walk.parts.empty() ? 0 : walk.parts.size() - 1);
  if (dir < 0) return dir;
  return open_last(dir, walk, flags, mode);
}

int open_without_links(const std::filesystem::path& path, int flags, mode_t mode) {
  Walk walk;
  if (!split(path, walk)) return -ENOENT;
  if (walk.parts.empty() && !walk.absolute) return -ENOENT;
  std::string rest;
  for (const std::string& part : walk.parts) {
    if (!rest.empty()) rest += '/';
    rest += part;
  }
  if (rest.empty()) rest.push_back('.');
  const int dir = start_of(walk);
  if (dir < 0) return dir;
  open_how how{};
  how.flags = static_cast<std::uint64_t>(flags | O_CLOEXEC);
  how.mode = (flags & O_CREAT) != 0 ? mode : 0;
  how.resolve = RESOLVE_NO_SYMLINKS | RESOLVE_BENEATH;
  const long fd = ::syscall(SYS_openat2, dir, rest.c_str(), &how, sizeof how);
  const int err = errno;
  ::close(dir);
  if (fd >= 0) return static_cast<int>(fd);
  if (err == ENOSYS) return open_by_walk(path, flags, mode);
  return -err;
}

int make_folder_without_links(const std::filesystem::path& path, mode_t mode, bool recursive) {
  Walk walk;
  if (!split(path, walk)) return ENOENT;
  if (walk.parts.empty()) return EEXIST;  // the root or the current folder
  int fd = start_of(walk);
  if (fd < 0) return -fd;
  const std::size_t last = walk.parts.size() - 1;
  if (!recursive) {
    fd = walk_folders(fd, walk.parts, last);
    if (fd < 0) return -fd;
    const int made = ::mkdirat(fd, walk.parts[last].c_str(), mode);
    const int err = errno;
    ::close(fd);
    return made == 0 ? 0 : err;
  }
  for (std::size_t i = 0; i <= last; ++i) {
    const std::string& part = walk.parts[i];
    const int flags = O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    int next = ::openat(fd, part.c_str(), flags);
    if (next < 0 && errno == ENOENT) {
      if (::mkdirat(fd, part.c_str(), mode) != 0 && errno != EEXIST) {
        const int err = errno;
        ::close(fd);
        return err;
      }
      next = ::openat(fd, part.c_str(), flags);
    }
    // At the end, anything but a folder is in the way of the new one.
    const int err = next < 0 && i == last && (errno == ENOTDIR || errno == ELOOP) ? EEXIST : errno;
    ::close(fd);
    if (next < 0) return err;
    fd = next;
  }
  ::close(fd);
  return 0;
}
}  // namespace dn::plugins::fs

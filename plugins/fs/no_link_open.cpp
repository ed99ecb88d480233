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
  bool folder = false;  // the text ends in "/" or "/.": the last part must be a folder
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
    const bool skipped = part.empty() || part == ".";
    if (!skipped) out.parts.push_back(std::move(part));
    if (j == text.size()) out.folder = skipped && j != 0 && !out.parts.empty();
    i = j + 1;
  }
  return true;
}

OpenedFd start_of(const Walk& walk) {
  return opened_fd(::open(walk.absolute ? "/" : ".", O_PATH | O_DIRECTORY | O_CLOEXEC));
}

OpenedFd open_folder_at(const UniqueFd& dir, const std::string& name) {
  return opened_fd(
      ::openat(dir.get(), name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

// Opens `parts[0..count)` below `dir` as folders, one at a time, never
// following a link.
OpenedFd walk_folders(UniqueFd dir, const std::vector<std::string>& parts, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    auto next = open_folder_at(dir, parts[i]);
    if (!next) return next;
    dir = std::move(*next);
  }
  return dir;
}

OpenedFd open_last(const UniqueFd& dir, const Walk& walk, int flags, mode_t mode) {
  const char* name = walk.parts.empty() ? "." : walk.parts.back().c_str();
  if (walk.folder) {
    // Reached as a folder first, since a trailing "/" would follow a link.
    auto folder = open_folder_at(dir, walk.parts.back());
    if (!folder && folder.error().is_errno(ENOENT) && (flags & O_CREAT) != 0)
      return std::unexpected(Error::system(EISDIR));
    if (!folder) return folder;
    return opened_fd(::openat(folder->get(), ".", flags | O_CLOEXEC, mode));
  }
  auto fd = opened_fd(::openat(dir.get(), name, flags | O_NOFOLLOW | O_CLOEXEC, mode));
  if (!fd) return fd;
  // A path-only open gives the link itself instead of refusing it.
  struct stat st {};
  if ((flags & O_PATH) != 0 && (::fstat(fd->get(), &st) != 0 || S_ISLNK(st.st_mode)))
    return std::unexpected(Error::system(ELOOP));
  return fd;
}

// The walk's last component, opened below its folders reached one at a time.
OpenedFd walk_and_open(const Walk& walk, int flags, mode_t mode) {
  auto start = start_of(walk);
  if (!start) return start;
  auto dir =
      walk_folders(std::move(*start), walk.parts, walk.parts.empty() ? 0 : walk.parts.size() - 1);
  if (!dir) return dir;
  return open_last(*dir, walk, flags, mode);
}

// Opens `parts[0..count)` of the walk with openat2, which follows no link
// on the way, or where the kernel lacks it by the walk above.
OpenedFd open_walk(const Walk& walk, std::size_t count, int flags, mode_t mode) {
  std::string rest;
  for (std::size_t i = 0; i < count; ++i) {
    if (!rest.empty()) rest += '/';
    rest += walk.parts[i];
  }
  if (rest.empty()) rest.push_back('.');
  if (walk.folder) rest.push_back('/');
  auto dir = start_of(walk);
  if (!dir) return dir;
  open_how how{};
  how.flags = static_cast<std::uint64_t>(flags | O_CLOEXEC);
  how.mode = (flags & O_CREAT) != 0 ? mode : 0;
  how.resolve = RESOLVE_NO_SYMLINKS | RESOLVE_BENEATH;
  const long fd = ::syscall(SYS_openat2, dir->get(), rest.c_str(), &how, sizeof how);
  if (fd >= 0) return UniqueFd(static_cast<int>(fd));
  if (errno != ENOSYS) return std::unexpected(Error::last_system());
  if (count == walk.parts.size()) return walk_and_open(walk, flags, mode);
  return walk_folders(std::move(*dir), walk.parts, count);
}
}  // namespace

OpenedFd open_by_walk(const std::filesystem::path& path, int flags, mode_t mode) {
  Walk walk;
  if (!split(path, walk)) return std::unexpected(Error::system(ENOENT));
  if (walk.parts.empty() && !walk.absolute) return std::unexpected(Error::system(ENOENT));
  return walk_and_open(walk, flags, mode);
}

OpenedFd open_without_links(const std::filesystem::path& path, int flags, mode_t mode) {
  Walk walk;
  if (!split(path, walk)) return std::unexpected(Error::system(ENOENT));
  if (walk.parts.empty() && !walk.absolute) return std::unexpected(Error::system(ENOENT));
  return open_walk(walk, walk.parts.size(), flags, mode);
}

std::expected<ParentFolder, Error> open_parent_without_links(const std::filesystem::path& path) {
  Walk walk;
  if (!split(path, walk)) return std::unexpected(Error::system(ENOENT));
  if (walk.parts.empty()) return std::unexpected(Error::system(walk.absolute ? EISDIR : ENOENT));
  const std::size_t last = walk.parts.size() - 1;
  auto folder = open_walk(walk, last, O_PATH | O_DIRECTORY, 0);
  if (!folder) return std::unexpected(std::move(folder.error()));
  return ParentFolder{std::move(*folder), std::move(walk.parts[last]), walk.folder};
}

std::expected<void, Error> make_folder_without_links(const std::filesystem::path& path, mode_t mode,
                                                     bool recursive) {
  auto refused = [](int err) { return std::unexpected(Error::system(err)); };
  Walk walk;
  if (!split(path, walk)) return refused(ENOENT);
  if (walk.parts.empty()) return refused(EEXIST);  // the root or the current folder
  auto start = start_of(walk);
  if (!start) return std::unexpected(std::move(start.error()));
  const std::size_t last = walk.parts.size() - 1;
  if (!recursive) {
    auto parent = walk_folders(std::move(*start), walk.parts, last);
    if (!parent) return std::unexpected(std::move(parent.error()));
    if (::mkdirat(parent->get(), walk.parts[last].c_str(), mode) != 0) return refused(errno);
    return {};
  }
  UniqueFd dir = std::move(*start);
  for (std::size_t i = 0; i <= last; ++i) {
    const std::string& part = walk.parts[i];
    auto next = open_folder_at(dir, part);
    if (!next && next.error().is_errno(ENOENT)) {
      if (::mkdirat(dir.get(), part.c_str(), mode) != 0 && errno != EEXIST) return refused(errno);
      next = open_folder_at(dir, part);
    }
    // At the end, anything but a folder is in the way of the new one.
    if (!next) {
      const bool in_the_way = next.error().is_errno(ENOTDIR) || next.error().is_errno(ELOOP);
      if (i == last && in_the_way) return refused(EEXIST);
      return std::unexpected(std::move(next.error()));
    }
    dir = std::move(*next);
  }
  return {};
}
}  // namespace dn::plugins::fs

#pragma once
// Opening the path that the scope tested without following a link anew.
// That path is in canonical form where it exists, so a link met on the way
// was put there after the test: the call fails instead of going where the
// link points.
#include <sys/types.h>

#include <expected>
#include <filesystem>
#include <string>

#include "framework/base/unique_fd.hpp"

namespace dn::plugins::fs {
// A descriptor for the path, or the system error. A ".." component is
// refused (ENOENT). Uses openat2 where the kernel has it, else the walk below.
OpenedFd open_without_links(const std::filesystem::path& path, int flags, mode_t mode = 0);
// The same by opening one component at a time with O_NOFOLLOW.
OpenedFd open_by_walk(const std::filesystem::path& path, int flags, mode_t mode = 0);

// The folder that holds the path's last component, reached as above and
// opened O_PATH, and that component's name. The root or a path without a
// component is refused (EISDIR, ENOENT).
struct ParentFolder {
  UniqueFd folder;
  std::string name;
  bool must_be_folder = false;  // the path ends in "/" or "/."
};
std::expected<ParentFolder, Error> open_parent_without_links(const std::filesystem::path& path);

// Creates the folder in a parent reached as above; with `recursive`, every
// missing folder on the way, and an existing folder is no error.
std::expected<void, Error> make_folder_without_links(const std::filesystem::path& path, mode_t mode,
                                                     bool recursive);
}  // namespace dn::plugins::fs

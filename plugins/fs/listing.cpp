/*
 * Turns an open folder stream into the page's listing array, appending each kept entry in the
 * order readdir hands it out until readdir returns null.
 */
#include "plugins/fs/listing.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <string_view>

#include "framework/base/utf8.hpp"
#include "plugins/fs/path_arg.hpp"

namespace dn::plugins::fs {
std::expected<OrderedJson, Error> list_entries(DIR* dir) {
  OrderedJson entries = OrderedJson::array();
  while (true) {
    // Cleared before each read: readdir returns null both at the end and on failure, and only a
    // changed errno tells them apart.
    errno = 0;
    const dirent* e = ::readdir(dir);
    if (!e) {
      // The end, or a failure that the next read would only repeat.
      if (errno != 0) return std::unexpected(Error::last_system());
      return entries;
    }
    const std::string_view name = e->d_name;
    if (name == "." || name == ".." || !utf8::is_valid(name)) continue;
    bool is_dir = false, is_file = false, is_link = false;
    // Only some file systems fill d_type. For DT_UNKNOWN the entry is stat'ed against the stream's
    // own descriptor without following links, and if that fails all three flags stay false.
    if (e->d_type != DT_UNKNOWN) {
      is_dir = e->d_type == DT_DIR;
      is_file = e->d_type == DT_REG;
      is_link = e->d_type == DT_LNK;
    } else {
      struct stat st {};
      if (::fstatat(::dirfd(dir), e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
        is_dir = S_ISDIR(st.st_mode);
        is_file = S_ISREG(st.st_mode);
        is_link = S_ISLNK(st.st_mode);
      }
    }
    entries.push_back(OrderedJson{
        {"name", name}, {"isDirectory", is_dir}, {"isFile", is_file}, {"isSymlink", is_link}});
  }
}
}  // namespace dn::plugins::fs

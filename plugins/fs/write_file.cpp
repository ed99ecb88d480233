#include "plugins/fs/write_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <utility>

#include "framework/base/file_io.hpp"
#include "framework/base/file_write.hpp"
#include "framework/base/unique_fd.hpp"
#include "plugins/fs/no_link_open.hpp"

namespace dn::plugins::fs {
namespace {
std::unexpected<WriteFailure> at_open(Error error) {
  return std::unexpected(WriteFailure{true, std::move(error)});
}
std::unexpected<WriteFailure> at_write(Error error) {
  return std::unexpected(WriteFailure{false, std::move(error)});
}
Error not_a_regular_file() { return Error(ErrorKind::WrongType, std::string(kNotARegularFile)); }

// Whether the folder's entry `name` is there, looked at without following a
// link. A link (the scope tested the path in canonical form, so one was put
// there since) is refused as opening would refuse it, and a folder as
// opening it for writing would; anything else but a regular file is
// refused as not one.
std::expected<bool, Error> is_there(int folder, const std::string& name) {
  struct stat st {};
  if (::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) return false;
    return std::unexpected(Error::last_system());
  }
  if (S_ISLNK(st.st_mode)) return std::unexpected(Error::system(ELOOP));
  if (S_ISDIR(st.st_mode)) return std::unexpected(Error::system(EISDIR));
  if (!S_ISREG(st.st_mode)) return std::unexpected(not_a_regular_file());
  return true;
}

std::expected<void, WriteFailure> append_to(int folder, const std::string& name,
                                            std::string_view bytes, const WriteOptions& options) {
  int flags = O_APPEND;
  if (options.create_new) {
    flags |= O_CREAT | O_EXCL;
  } else if (options.create) {
    flags |= O_CREAT;
  }
  auto fd = open_regular_for_writing(folder, name, flags, options.mode);
  if (!fd) return at_open(std::move(fd.error()));
  auto written = append_whole(fd->get(), bytes);
  if (auto closed = fd->close(); written) written = closed;
  if (!written) return at_write(std::move(written.error()));
  return {};
}
}  // namespace

std::expected<void, WriteFailure> write_file(const std::filesystem::path& tested,
                                             std::string_view bytes, const WriteOptions& options) {
  auto parent = open_parent_without_links(tested);
  if (!parent) return at_open(std::move(parent.error()));
  const int folder = parent->folder.get();
  const std::string& name = parent->name;
  auto there = is_there(folder, name);
  if (!there) return at_open(std::move(there.error()));
  // A trailing separator asks for a folder, which no write opens: a file
  // there is not one, and nothing there would have to be made as one.
  if (parent->must_be_folder) return at_open(Error::system(*there ? ENOTDIR : EISDIR));
  if (*there && options.create_new) return at_open(Error::system(EEXIST));
  if (!*there && !options.create && !options.create_new) return at_open(Error::system(ENOENT));
  if (options.append) return append_to(folder, name, bytes, options);

  // A file there stays what it is, and must let itself be written as it
  // must for a write in place.
  const ReplaceOptions replace{.flush = true,
                               .in_place_when_folder_refuses = *there,
                               .mode = options.mode,
                               .keep_target = *there,
                               .no_replace = options.create_new};
  ReplaceStep step = ReplaceStep::Create;
  if (auto done = replace_file_at(folder, name, bytes, replace, &step); !done) {
    return step == ReplaceStep::Create ? at_open(std::move(done.error()))
                                       : at_write(std::move(done.error()));
  }
  return {};
}
}  // namespace dn::plugins::fs

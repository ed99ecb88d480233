#include "framework/base/file_write.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/random.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <optional>
#include <utility>
#include <vector>

#include "framework/base/file_io.hpp"
#include "framework/base/unique_fd.hpp"

namespace dn {
namespace {
using Done = std::expected<void, Error>;

// Writes all of bytes to the open file from where it stands, with `cut`
// cuts the file to that length, flushes if asked and closes it.
Done fill(UniqueFd fd, std::string_view bytes, bool flush, std::optional<off_t> cut = {}) {
  Done done = write_all(fd.get(), bytes);
  if (done && cut && ::ftruncate(fd.get(), *cut) != 0) done = std::unexpected(Error::last_system());
  if (done && flush && ::fsync(fd.get()) != 0) done = std::unexpected(Error::last_system());
  if (auto closed = fd.close(); done) done = closed;
  return done;
}

OpenedFd open_for_writing(const std::filesystem::path& path, int flags, mode_t mode) {
  return opened_fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | flags, mode));
}

// Makes the temporary file in the folder: under the given name, one left by
// an earlier run removed first, or under a fresh name, tried again while
// the name is taken. It is open to its owner alone (a reader who opened it
// now would read what it is filled with later); the caller gives it its
// bits. Its descriptor and name.
std::expected<std::pair<UniqueFd, std::string>, Error> make_temporary(
    int folder, const ReplaceOptions& options) {
  constexpr int kTries = 16;
  for (int tries = 1;; ++tries) {
    const bool fresh = options.temporary_name.empty();
    std::string name = fresh ? fresh_temporary_name() : options.temporary_name;
    if (!fresh) ::unlinkat(folder, name.c_str(), 0);
    auto fd =
        opened_fd(::openat(folder, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (fd) return std::pair{std::move(*fd), std::move(name)};
    if (!fresh || !fd.error().is_errno(EEXIST) || tries == kTries)
      return std::unexpected(std::move(fd.error()));
  }
}

// Renames `from` to `to` in the folder; with `no_replace`, never over an
// entry that is there.
Done rename_in(int folder, const std::string& from, const std::string& to, bool no_replace) {
  if (::renameat2(folder, from.c_str(), folder, to.c_str(), no_replace ? RENAME_NOREPLACE : 0) == 0)
    return {};
  if (!no_replace || errno != EINVAL) return std::unexpected(Error::last_system());
  // A file system without that rename: a second name fails where one is.
  if (::linkat(folder, from.c_str(), folder, to.c_str(), 0) != 0)
    return std::unexpected(Error::last_system());
  ::unlinkat(folder, from.c_str(), 0);
  return {};
}

// Brings the folder's entries to the device. A folder that cannot be read
// for it, or a file system that has no such sync, is left as it is.
Done sync_folder(int folder) {
  const UniqueFd fd(::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd && ::fsync(fd.get()) != 0 && errno != EINVAL) return std::unexpected(Error::last_system());
  return {};
}

// Whether `size` more bytes at `offset` stay within the process's file size
// limit; EFBIG where they would not. Writing past the limit would fail only
// part-way.
Done within_limit(off_t offset, std::size_t size) {
  constexpr auto kLargest = static_cast<std::size_t>(std::numeric_limits<off_t>::max());
  if (offset < 0 || size > kLargest - static_cast<std::size_t>(offset))
    return std::unexpected(Error::system(EFBIG));
  rlimit limit{};
  if (::getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY &&
      static_cast<std::size_t>(offset) + size > limit.rlim_cur)
    return std::unexpected(Error::system(EFBIG));
  return {};
}

// Makes sure that `size` bytes fit at `offset` in the open file before any
// of them is written: within the file size limit, and with room for them on
// the device, reserved without changing the file's size. Fails with EFBIG
// or ENOSPC, and with EOPNOTSUPP where the file system reserves nothing.
Done reserve(int fd, off_t offset, std::size_t size) {
  if (Done fits = within_limit(offset, size); !fits) return fits;
  if (size == 0) return {};
  struct stat before {};
  if (::fstat(fd, &before) != 0) return std::unexpected(Error::last_system());
  if (::fallocate(fd, FALLOC_FL_KEEP_SIZE, offset, static_cast<off_t>(size)) == 0) return {};
  const Error error = Error::last_system();
  // Some file systems (ext4) keep past the file's end what a reservation
  // that ran out of room took: cutting the file to its size gives it back.
  struct stat after {};
  if (::fstat(fd, &after) == 0 && after.st_blocks > before.st_blocks)
    static_cast<void>(::ftruncate(fd, after.st_size));
  return std::unexpected(error);
}

Done write_at(int fd, off_t offset, std::string_view bytes) {
  if (::lseek(fd, offset, SEEK_SET) < 0) return std::unexpected(Error::last_system());
  return write_all(fd, bytes);
}

// Whether the file lies on a file system that writes each block anew when
// it is overwritten (copy on write), so that overwriting takes as much room
// as writing afresh and a reservation of the blocks the file has promises
// nothing.
bool overwrites_anew(int fd) {
  constexpr __fsword_t kBtrfs = 0x9123683e, kBcachefs = 0xca451a4e;
  struct statfs fs {};
  return ::fstatfs(fd, &fs) == 0 && (fs.f_type == kBtrfs || fs.f_type == kBcachefs);
}

// Puts the bytes over the start of the open file on a file system that
// writes anew what is overwritten, once the file size limit allows them.
// They are written to a file of their own in the folder first, where a full
// device touches nothing of the target, and its blocks are then cloned over
// the target's, which keeps the target's inode and so its names, owner and
// attributes. A clone ends inside a file only at a block's end, so the copy
// is padded to one. Where the folder takes no copy, the device's free room
// is looked at instead, which another writer may still take first. The
// target's size is left to the caller.
Done clone_over(int folder, int fd, std::string_view bytes) {
  if (Done fits = within_limit(0, bytes.size()); !fits || bytes.empty()) return fits;
  auto copy = opened_fd(::openat(folder, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
  if (!copy) {
    struct statvfs room {};
    if (::fstatvfs(fd, &room) == 0 && room.f_bavail * room.f_frsize < bytes.size())
      return std::unexpected(Error::system(ENOSPC));
    return write_at(fd, 0, bytes);
  }
  if (Done filled = write_all(copy->get(), bytes); !filled) return filled;
  struct stat target {};
  if (::fstat(fd, &target) != 0) return std::unexpected(Error::last_system());
  const auto block = static_cast<std::size_t>(std::max<blksize_t>(target.st_blksize, 1));
  const std::size_t padded = (bytes.size() + block - 1) / block * block;
  if (::ftruncate(copy->get(), static_cast<off_t>(padded)) != 0 ||
      ::ioctl(fd, FICLONE, copy->get()) != 0)
    return std::unexpected(Error::last_system());
  return {};
}

// Puts the bytes over the start of the open file, on a file system that
// overwrites in place. Room for them is reserved first; where nothing can
// be reserved, the part past the file's end is written first, which takes
// the room that the write needs, and is cut off again should it not fit,
// and the rest then goes over blocks the file has. A file with holes in its
// old content may still need room there.
Done write_over(int fd, std::string_view bytes) {
  Done room = reserve(fd, 0, bytes.size());
  if (room) return write_at(fd, 0, bytes);
  if (!room.error().is_errno(EOPNOTSUPP)) return room;
  struct stat old {};
  if (::fstat(fd, &old) != 0) return std::unexpected(Error::last_system());
  const auto kept = std::min(bytes.size(), static_cast<std::size_t>(old.st_size));
  if (Done tail = write_at(fd, old.st_size, bytes.substr(kept)); !tail) {
    static_cast<void>(::ftruncate(fd, old.st_size));
    return tail;
  }
  return write_at(fd, 0, bytes.substr(0, kept));
}

// Rewrites the open file of the folder in place, so that a full device or
// the file size limit fails the write before the old content is touched
// (where the file system lets that be known), then cuts it to the new
// content's end. A device that fails only when what was written reaches it
// later (a write-back error) cannot be known here: the old content is
// already gone by then.
Done rewrite(int folder, UniqueFd fd, std::string_view bytes, bool flush) {
  Done done =
      overwrites_anew(fd.get()) ? clone_over(folder, fd.get(), bytes) : write_over(fd.get(), bytes);
  if (!done) return done;
  return fill(std::move(fd), {}, flush, static_cast<off_t>(bytes.size()));
}

// The process's umask. No call reads it without setting it, and another
// thread's file made in between would get the one set, so it is read from
// the process's status; where that cannot be read, the strictest umask
// that leaves the owner's bits stands in.
mode_t current_umask() {
  constexpr mode_t kOwnerOnly = 077;
  constexpr std::string_view kField = "\nUmask:";
  auto status = read_whole_file("/proc/self/status");
  if (!status) return kOwnerOnly;
  const auto at = status->find(kField);
  if (at == std::string::npos) return kOwnerOnly;
  const char* first = status->data() + at + kField.size();
  const char* const last = status->data() + status->size();
  while (first != last && (*first == ' ' || *first == '\t')) ++first;
  unsigned value = 0;
  if (std::from_chars(first, last, value, 8).ec != std::errc{} || value > 0777) return kOwnerOnly;
  return static_cast<mode_t>(value);
}

// What a call that fills a buffer of a size it tells (flistxattr,
// fgetxattr) gives, asked again while it grows in between.
template <class Call>
std::expected<std::string, Error> sized_answer(Call call) {
  for (;;) {
    const ssize_t size = call(nullptr, 0);
    if (size < 0) return std::unexpected(Error::last_system());
    std::string out(static_cast<std::size_t>(size), '\0');
    const ssize_t got = size == 0 ? 0 : call(out.data(), out.size());
    if (got >= 0) {
      out.resize(static_cast<std::size_t>(got));
      return out;
    }
    if (errno != ERANGE) return std::unexpected(Error::last_system());
  }
}

// The folder's default ACL as the attribute system.posix_acl_default holds
// it; empty where it has none, where its file system keeps none or where it
// cannot be read. The folder may be open with O_PATH, which takes no
// attribute call, so it is reached through its entry in /proc.
std::string default_acl(int folder) {
  const std::string path = fmt::format("/proc/self/fd/{}", folder);
  auto acl = sized_answer([&](char* into, std::size_t room) {
    return ::getxattr(path.c_str(), "system.posix_acl_default", into, room);
  });
  return acl ? std::move(*acl) : std::string();
}

// The permission bits that a file made with `mode` in a folder with this
// default ACL gets, as the system gives them. The ACL is as the attribute
// system.posix_acl_default holds it: 4 bytes of version, then 8 bytes an
// entry, its tag and its permissions first, little-endian. The owner, the
// group class (the mask, or the owning group where there is none) and others
// each keep what both the ACL and `mode` give them. The named users and
// groups that the file takes from the ACL when it is made are no bits:
// setting the bits leaves them as they are.
mode_t bits_under_default_acl(std::string_view acl, mode_t mode) {
  constexpr std::size_t kHeader = 4, kEntry = 8;
  constexpr unsigned kOwner = 0x01, kOwningGroup = 0x04, kMask = 0x10, kOthers = 0x20;
  const auto byte_at = [&](std::size_t at) {
    return static_cast<unsigned>(static_cast<unsigned char>(acl[at]));
  };
  bool has_mask = false;
  for (std::size_t at = kHeader; at + kEntry <= acl.size(); at += kEntry)
    has_mask = has_mask || (byte_at(at) | byte_at(at + 1) << 8) == kMask;
  const unsigned group_class = has_mask ? kMask : kOwningGroup;
  mode_t given = 0;
  for (std::size_t at = kHeader; at + kEntry <= acl.size(); at += kEntry) {
    const unsigned tag = byte_at(at) | byte_at(at + 1) << 8;
    const int shift = tag == kOwner ? 6 : tag == group_class ? 3 : tag == kOthers ? 0 : -1;
    if (shift >= 0) given |= static_cast<mode_t>((byte_at(at + 2) & 07) << shift);
  }
  return given & mode;
}

// Gives a file new in the folder the permission bits `mode` as
// open(O_CREAT) there would have. The file was made there, so it holds the
// folder's default ACL already, masked by the bits it was made with: the
// bits set now are that ACL's masked by `mode`, with no umask. Elsewhere
// they are `mode` less the umask. Setting bits, unlike setting an ACL, also
// works where the ACL names a user or group that the writer's user
// namespace does not map.
Done give_new_bits(int file, int folder, mode_t mode) {
  const std::string inherited = default_acl(folder);
  const mode_t bits =
      inherited.empty() ? mode & ~current_umask() : bits_under_default_acl(inherited, mode);
  if (::fchmod(file, bits) != 0) return std::unexpected(Error::last_system());
  return {};
}

// The names of the file's extended attributes; none on a file system
// without them.
std::expected<std::vector<std::string>, Error> attribute_names(int fd) {
  auto list =
      sized_answer([fd](char* into, std::size_t room) { return ::flistxattr(fd, into, room); });
  if (!list) {
    if (list.error().is_errno(ENOTSUP)) return std::vector<std::string>{};
    return std::unexpected(std::move(list.error()));
  }
  std::vector<std::string> names;
  for (std::size_t at = 0; at < list->size();) {
    const std::size_t end = std::min(list->find('\0', at), list->size());
    if (end > at) names.emplace_back(*list, at, end - at);
    at = end + 1;
  }
  return names;
}

std::expected<std::string, Error> attribute_value(int fd, const std::string& name) {
  return sized_answer(
      [&](char* into, std::size_t room) { return ::fgetxattr(fd, name.c_str(), into, room); });
}

// Gives `to` the extended attributes of `from`, and only those: one it
// lacks or holds with another value is set, one that `from` does not have
// (an ACL from the folder's default one, say) is removed.
Done copy_attributes(int from, int to) {
  auto names = attribute_names(from);
  if (!names) return std::unexpected(std::move(names.error()));
  auto own = attribute_names(to);
  if (!own) return std::unexpected(std::move(own.error()));
  for (const std::string& name : *own) {
    if (std::ranges::find(*names, name) == names->end() && ::fremovexattr(to, name.c_str()) != 0 &&
        errno != ENODATA)
      return std::unexpected(Error::last_system());
  }
  for (const std::string& name : *names) {
    auto value = attribute_value(from, name);
    if (!value) {
      if (value.error().is_errno(ENODATA)) continue;  // removed since it was listed
      return std::unexpected(std::move(value.error()));
    }
    if (auto held = attribute_value(to, name); held && *held == *value) continue;
    if (::fsetxattr(to, name.c_str(), value->data(), value->size(), 0) != 0)
      return std::unexpected(Error::last_system());
  }
  return {};
}

// Makes the temporary file what the target is: its owner and group, its
// extended attributes, its permission bits, in that order, since a change
// of owner drops attributes such as file capabilities and the bits then
// stand as the target's whatever an ACL set on the way.
Done take_on(int temporary, int target, const struct stat& kept) {
  struct stat own {};
  if (::fstat(temporary, &own) != 0) return std::unexpected(Error::last_system());
  const uid_t owner = own.st_uid == kept.st_uid ? static_cast<uid_t>(-1) : kept.st_uid;
  const gid_t group = own.st_gid == kept.st_gid ? static_cast<gid_t>(-1) : kept.st_gid;
  if ((owner != static_cast<uid_t>(-1) || group != static_cast<gid_t>(-1)) &&
      ::fchown(temporary, owner, group) != 0)
    return std::unexpected(Error::last_system());
  if (auto copied = copy_attributes(target, temporary); !copied) return copied;
  if (::fchmod(temporary, kept.st_mode & 0777) != 0) return std::unexpected(Error::last_system());
  return {};
}

// Whether the temporary file could not be made what the target is because
// the writer or the file system refuses it (another user's file, a group
// the writer is not in, an attribute it may not set, a file system without
// attributes or with ids it cannot hold), which writing in place avoids.
// Not a failure such as a full disk, which writing in place meets as well
// and where it would lose the old content.
bool refuses_to_keep(const Error& error) {
  constexpr int kRefusals[] = {EPERM, EACCES, ENOTSUP, EINVAL, E2BIG, ERANGE};
  return std::ranges::any_of(kRefusals, [&](int e) { return error.is_errno(e); });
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

Done append_whole(int fd, std::string_view bytes) {
  struct stat old {};
  if (::fstat(fd, &old) != 0) return std::unexpected(Error::last_system());
  if (Done room = reserve(fd, old.st_size, bytes.size());
      !room && !room.error().is_errno(EOPNOTSUPP))
    return room;
  Done written = write_all(fd, bytes);
  if (!written) static_cast<void>(::ftruncate(fd, old.st_size));
  return written;
}

Done replace_file(const std::filesystem::path& target, std::string_view bytes,
                  const ReplaceOptions& options) {
  const auto parent = target.parent_path();
  auto folder =
      opened_fd(::open(parent.empty() ? "." : parent.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!folder) return std::unexpected(std::move(folder.error()));
  return replace_file_at(folder->get(), target.filename().native(), bytes, options);
}

Done replace_file_at(int folder, const std::string& name, std::string_view bytes,
                     const ReplaceOptions& options, ReplaceStep* failed) {
  ReplaceStep step = ReplaceStep::Create;
  UniqueFd target;  // the target to keep, once open
  struct stat kept {};
  bool through_temporary = false, in_place = false;
  Done done = [&]() -> Done {
    if (options.keep_target) {
      auto fd = open_regular_for_writing(folder, name);
      if (!fd) return std::unexpected(std::move(fd.error()));
      if (::fstat(fd->get(), &kept) != 0) return std::unexpected(Error::last_system());
      target = std::move(*fd);
      step = ReplaceStep::Fill;
      // Its other names would go on naming the old file.
      in_place = kept.st_nlink > 1;
      if (in_place) return {};
    }
    through_temporary = true;
    auto temporary = make_temporary(folder, options);
    if (!temporary) return std::unexpected(std::move(temporary.error()));
    step = ReplaceStep::Fill;
    auto& [fd, temporary_name] = *temporary;
    Done filled;
    if (target) {
      filled = take_on(fd.get(), target.get(), kept);
      in_place = !filled && refuses_to_keep(filled.error());
    } else {
      filled = give_new_bits(fd.get(), folder, options.mode & 0777);
    }
    if (filled) filled = fill(std::move(fd), bytes, options.flush);
    if (filled) {
      filled = rename_in(folder, temporary_name, name, options.no_replace);
      // The name was taken since it was found free: the file was not made.
      if (!filled && options.no_replace && filled.error().is_errno(EEXIST))
        step = ReplaceStep::Create;
    }
    if (!filled) {
      ::unlinkat(folder, temporary_name.c_str(), 0);
      return filled;
    }
    return options.flush ? sync_folder(folder) : Done{};
  }();
  if (!done && through_temporary && options.in_place_when_folder_refuses &&
      (done.error().is_errno(EACCES) || done.error().is_errno(EPERM)))
    in_place = true;
  if (in_place) {
    auto fd = target ? OpenedFd(std::move(target)) : open_regular_for_writing(folder, name);
    if (fd) {
      step = ReplaceStep::Fill;
      done = rewrite(folder, std::move(*fd), bytes, options.flush);
    } else if (!fd.error().is_errno(ENOENT)) {
      step = ReplaceStep::Create;
      done = std::unexpected(std::move(fd.error()));
    }  // else no file to rewrite: the folder's refusal stays the answer
  }
  if (!done && failed) *failed = step;
  return done;
}

OpenedFd open_regular_for_writing(int folder, const std::string& name, int flags, mode_t mode) {
  auto fd =
      opened_fd(::openat(folder, name.c_str(),
                         flags | O_WRONLY | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW | O_CLOEXEC, mode));
  if (!fd) return fd;
  struct stat st {};
  if (::fstat(fd->get(), &st) != 0) return std::unexpected(Error::last_system());
  if (!S_ISREG(st.st_mode))
    return std::unexpected(Error(ErrorKind::WrongType, std::string(kNotARegularFile)));
  return fd;
}

std::string fresh_temporary_name() {
  std::uint64_t random = 0;
  if (::getrandom(&random, sizeof random, GRND_NONBLOCK) != sizeof random) {
    // Before the system has randomness to give: the process, a count and the
    // clock still set writers apart, and a name that is taken is not used.
    static std::atomic<std::uint64_t> count = 0;
    random =
        (static_cast<std::uint64_t>(::getpid()) << 40) ^ (++count << 20) ^
        static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
  }
  return fmt::format(".dunmar-{:016x}.tmp", random);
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

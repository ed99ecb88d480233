#include "framework/base/file_write.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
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

// Makes the temporary file in the folder: under the given name, one left by
// an earlier run removed first, or under a fresh name, tried again while
// the name is taken. Its descriptor and name.
std::expected<std::pair<UniqueFd, std::string>, Error> make_temporary(
    int folder, const ReplaceOptions& options) {
  constexpr int kTries = 16;
  for (int tries = 1;; ++tries) {
    const bool fresh = options.temporary_name.empty();
    std::string name = fresh ? fresh_temporary_name() : options.temporary_name;
    if (!fresh) ::unlinkat(folder, name.c_str(), 0);
    auto fd = opened_fd(
        ::openat(folder, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, options.mode));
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

// Rewrites the folder's entry `name` in place: a regular file, reached
// without following a link and opened without waiting. `step` is Fill once
// it is open.
Done rewrite_in_place(int folder, const std::string& name, std::string_view bytes, bool flush,
                      ReplaceStep& step) {
  auto fd = opened_fd(
      ::openat(folder, name.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!fd) return std::unexpected(std::move(fd.error()));
  struct stat st {};
  if (::fstat(fd->get(), &st) != 0) return std::unexpected(Error::last_system());
  if (!S_ISREG(st.st_mode))
    return std::unexpected(Error(ErrorKind::WrongType, std::string(kNotARegularFile)));
  step = ReplaceStep::Fill;
  if (::ftruncate(fd->get(), 0) != 0) return std::unexpected(Error::last_system());
  return fill(std::move(*fd), bytes, flush);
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
  const auto parent = target.parent_path();
  auto folder =
      opened_fd(::open(parent.empty() ? "." : parent.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!folder) return std::unexpected(std::move(folder.error()));
  return replace_file_at(folder->get(), target.filename().native(), bytes, options);
}

Done replace_file_at(int folder, const std::string& name, std::string_view bytes,
                     const ReplaceOptions& options, ReplaceStep* failed) {
  ReplaceStep step = ReplaceStep::Create;
  Done done = [&]() -> Done {
    auto temporary = make_temporary(folder, options);
    if (!temporary) return std::unexpected(std::move(temporary.error()));
    step = ReplaceStep::Fill;
    auto& [fd, temporary_name] = *temporary;
    Done filled;
    if (options.permissions && ::fchmod(fd.get(), *options.permissions) != 0)
      filled = std::unexpected(Error::last_system());
    if (filled) filled = fill(std::move(fd), bytes, options.flush);
    if (filled) filled = rename_in(folder, temporary_name, name, options.no_replace);
    if (!filled) {
      ::unlinkat(folder, temporary_name.c_str(), 0);
      return filled;
    }
    return options.flush ? sync_folder(folder) : Done{};
  }();
  const bool refused = !done && (done.error().is_errno(EACCES) || done.error().is_errno(EPERM));
  if (refused && options.in_place_when_folder_refuses) {
    step = ReplaceStep::Create;
    Done in_place = rewrite_in_place(folder, name, bytes, options.flush, step);
    // No file to rewrite: the folder's refusal is the answer.
    if (in_place || !in_place.error().is_errno(ENOENT)) done = std::move(in_place);
  }
  if (!done && failed) *failed = step;
  return done;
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

/*
 * Reads and writes the store's own files with plain system calls. read_regular_file opens the path
 * without blocking, checks its kind and size through fstat, then reads into a zeroing buffer that
 * may grow to one byte past the limit, so a file that grew after the size check is still refused.
 * write_temporary_file names a new file beside the target from random bytes and writes it through
 * write_new_file. nothing_at_path lets callers treat a missing file as absent rather than as a
 * failure.
 */
#include "plugins/coffer/files.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <string_view>

#include "framework/base/file_io.hpp"
#include "framework/base/file_write.hpp"
#include "framework/base/unique_fd.hpp"

namespace dn::plugins::coffer {
namespace {
std::unexpected<Error> system_failure(int error) { return std::unexpected(Error::system(error)); }
}  // namespace

// ENOTDIR counts too: for a path "a/b" where "a" is a regular file, open fails with ENOTDIR, yet
// nothing is at the path.
bool nothing_at_path(const Error& failure) {
  return failure.is_errno(ENOENT) || failure.is_errno(ENOTDIR);
}

std::expected<SecureBytes, Error> read_regular_file(const std::string& path, std::size_t limit) {
  // Without O_NONBLOCK, opening a pipe that nobody writes to waits forever.
  const UniqueFd in(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (!in) return system_failure(errno);
  struct stat st {};
  if (::fstat(in.get(), &st) != 0) return system_failure(errno);
  // A directory gets the system's own EISDIR, so its message reads like the other system failures;
  // every other kind that is not regular, such as a pipe or a device, is WrongType.
  if (S_ISDIR(st.st_mode)) return system_failure(EISDIR);
  if (!S_ISREG(st.st_mode))
    return std::unexpected(Error(ErrorKind::WrongType, std::string(kNotARegularFile)));
  const auto too_large = std::unexpected(
      Error(ErrorKind::TooLarge, fmt::format("file larger than the limit of {} bytes", limit)));
  if (static_cast<std::uint64_t>(st.st_size) > limit) return too_large;
  // The file may grow while it is read: one byte past the limit tells.
  SecureBytes content(static_cast<std::size_t>(st.st_size) + 1);
  std::size_t filled = 0;
  for (;;) {
    // When the buffer is full, either it already holds more than the limit or it doubles, capped
    // at limit + 1. Example: limit 100 and a 10-byte stat size give 11, then 22, 44, 88 and 101
    // bytes; full at 101 means the file is too large.
    if (filled == content.size()) {
      if (content.size() > limit) return too_large;
      content.resize(std::min(limit + 1, content.size() * 2));
    }
    const ssize_t n = ::read(in.get(), content.data() + filled, content.size() - filled);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return system_failure(errno);
    // Zero means end of file; for an empty file the one-byte buffer stays unfilled and the result
    // is empty.
    if (n == 0) break;
    filled += static_cast<std::size_t>(n);
  }
  if (filled > limit) return too_large;
  content.resize(filled);
  return content;
}

std::string temporary_name(const std::string& path) {
  std::array<std::uint8_t, 6> random;
  // randombytes_buf needs libsodium started; write_temporary_file and write_snapshot_file call
  // sodium_init before they call this.
  randombytes_buf(random.data(), random.size());
  std::string name = path + ".";
  for (std::uint8_t b : random) name += fmt::format("{:02x}", b);
  return name;
}

std::expected<std::string, Error> write_temporary_file(const std::string& path,
                                                       std::span<const std::uint8_t> bytes) {
  // sodium_init comes first because temporary_name draws its random bytes; a failure to start is
  // reported as EIO.
  if (sodium_init() < 0) return system_failure(EIO);
  std::string temporary = temporary_name(path);
  // The bytes are only viewed as characters to fit write_new_file's argument; the string_view
  // copies nothing.
  const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  if (auto written = write_new_file(temporary, text, true); !written)
    return std::unexpected(std::move(written.error()));
  return temporary;
}
}  // namespace dn::plugins::coffer

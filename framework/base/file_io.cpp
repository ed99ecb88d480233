/*
 * Both whole-file reads run through read_to_end, which hands read_until_end a callback around read
 * that retries on EINTR and keeps the failing errno; write_all loops until every byte is written.
 */
#include "framework/base/file_io.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "framework/base/unique_fd.hpp"

namespace dn {
namespace {
// Reads fd to its end into `out`.
template <class Buffer>
std::expected<void, Error> read_to_end(int fd, Buffer& out) {
  struct stat st {};
  // The file's size from fstat is the hint; pipes, empty files and a failed fstat give 0, so
  // reading goes by pieces.
  const std::size_t hint =
      ::fstat(fd, &st) == 0 && st.st_size > 0 ? static_cast<std::size_t>(st.st_size) : 0;
  int err = 0;
  read_until_end(out, hint, [&](auto* into, std::size_t room) {
    ssize_t n;
    while ((n = ::read(fd, into, room)) < 0 && errno == EINTR) {
    }
    if (n < 0) err = errno;
    return n;
  });
  // A failing read is known by the errno kept in err, not by read_until_end's result.
  if (err != 0) return std::unexpected(Error::system(err));
  return {};
}
}  // namespace

std::expected<std::string, Error> read_whole_file(const std::filesystem::path& path) {
  auto fd = opened_fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return std::unexpected(std::move(fd.error()));
  std::string content;
  if (auto read = read_to_end(fd->get(), content); !read) return std::unexpected(read.error());
  return content;
}

std::expected<std::vector<std::uint8_t>, Error> read_rest(int fd) {
  std::vector<std::uint8_t> bytes;
  if (auto read = read_to_end(fd, bytes); !read) return std::unexpected(read.error());
  return bytes;
}

std::expected<void, Error> write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(Error::last_system());
    }
    // A short write drops what went out and writes the rest.
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}
}  // namespace dn

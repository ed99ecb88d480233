#pragma once
// The one owner of an open file descriptor: closed when the owner goes,
// unless it was released or closed first.
#include <unistd.h>

#include <cerrno>
#include <expected>
#include <utility>

#include "framework/base/error.hpp"

namespace dn {
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) reset(std::exchange(other.fd_, -1));
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { reset(); }

  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  // Gives the descriptor up to the caller, who closes it.
  int release() { return std::exchange(fd_, -1); }
  void reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }
  // Closes now and tells how it went. A close that a signal interrupted
  // has still closed the descriptor.
  std::expected<void, Error> close() {
    if (fd_ < 0) return {};
    const int result = ::close(std::exchange(fd_, -1));
    if (result == 0 || errno == EINTR) return {};
    return std::unexpected(Error::last_system());
  }

 private:
  int fd_ = -1;
};

// A descriptor, or the system error of the call that should have given it.
using OpenedFd = std::expected<UniqueFd, Error>;

// What an open-like call returned (-1 and errno on failure), owned.
inline OpenedFd opened_fd(int fd) {
  if (fd < 0) return std::unexpected(Error::last_system());
  return UniqueFd(fd);
}
}  // namespace dn

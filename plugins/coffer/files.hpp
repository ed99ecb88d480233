#pragma once
// The store's own files (the salt file and snapshot files): read only when
// they are regular files of bounded size, so that a pipe or a device at the
// path can neither block a worker nor fill the memory; written through a new
// temporary file beside the target that is flushed to the device first and
// removed again when the write fails.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>

#include "plugins/coffer/secure_bytes.hpp"

namespace dn::plugins::coffer {
// Why a read failed: a system error number, or a file of the wrong kind or size.
struct ReadFailure {
  enum class Kind { System, NotRegular, TooLarge };
  Kind kind = Kind::System;
  int error = 0;          // System: the error number
  std::size_t limit = 0;  // TooLarge: the limit
  // The system's text for System, otherwise our own description.
  std::string text() const;
  // Nothing at the path (or a path through something that is no folder).
  bool missing() const;
};

// The whole content of the regular file at `path` (symbolic links followed),
// opened without blocking; files larger than `limit` bytes are refused.
std::expected<SecureBytes, ReadFailure> read_regular_file(const std::string& path,
                                                          std::size_t limit);

// `path`, ".", and 12 lower-case hexadecimal digits of 6 random bytes.
std::string temporary_name(const std::string& path);

// A new file beside `path` (the temporary name, permission bits 0666 as the
// file-creation mask allows) holding `bytes`, flushed to the device and
// closed: its name, or the error number after the file has been removed.
std::expected<std::string, int> write_temporary_file(const std::string& path,
                                                     std::span<const std::uint8_t> bytes);
}  // namespace dn::plugins::coffer

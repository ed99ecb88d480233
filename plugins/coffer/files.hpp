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

#include "framework/base/error.hpp"
#include "plugins/coffer/secure_bytes.hpp"

namespace dn::plugins::coffer {
// The whole content of the regular file at `path` (symbolic links followed),
// opened without blocking. A failure is a system error, or WrongType "not a
// regular file", or TooLarge "file larger than the limit of {limit} bytes".
std::expected<SecureBytes, Error> read_regular_file(const std::string& path, std::size_t limit);
// The read failed because nothing is at the path (or the path runs through
// something that is no folder).
bool nothing_at_path(const Error& failure);

// `path`, ".", and 12 lower-case hexadecimal digits of 6 random bytes.
std::string temporary_name(const std::string& path);

// A new file beside `path` (the temporary name, permission bits 0666 as the
// file-creation mask allows) holding `bytes`, flushed to the device and
// closed: its name, or the failure after the file has been removed.
std::expected<std::string, Error> write_temporary_file(const std::string& path,
                                                       std::span<const std::uint8_t> bytes);
}  // namespace dn::plugins::coffer

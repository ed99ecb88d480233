#pragma once
// Whole-file reads and whole-buffer writes on file descriptors, resuming
// after interrupted calls. Failures are the system's error numbers.
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace dn {
// The file's whole content, or the error number of the open or read.
std::expected<std::string, int> read_whole_file(const std::filesystem::path& path);
// Writes all of bytes to fd; 0 or the error number.
int write_all(int fd, std::string_view bytes);
}  // namespace dn

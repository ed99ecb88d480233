#pragma once
// Putting files on disk whole: a new file written and closed in one call, a
// file replaced so that a reader meets the old content or the new and never
// a part, and a folder made with its missing parents. Failures are system
// errors.
#include <sys/types.h>

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "framework/base/error.hpp"

namespace dn {
// Creates `path`, which must not exist yet, and writes `bytes` into it;
// with `flush`, the content reaches the device before it returns. A file
// left by a failure is removed.
std::expected<void, Error> write_new_file(const std::filesystem::path& path, std::string_view bytes,
                                          bool flush, mode_t mode = 0666);

struct ReplaceOptions {
  // The temporary file's name, in the target's folder; one left there by
  // an earlier run is replaced.
  std::string temporary_name;
  bool flush = false;  // the content reaches the device before the rename
  // Where the folder refuses the temporary file but the target itself is
  // writable, the target is rewritten in place instead.
  bool in_place_when_folder_refuses = false;
};

// Writes the bytes to the temporary file and renames it over `target`. The
// temporary file is removed on failure.
std::expected<void, Error> replace_file(const std::filesystem::path& target, std::string_view bytes,
                                        const ReplaceOptions& options);

// Makes the folder and each missing parent; a folder already there is no
// error, anything else in the way is.
std::expected<void, Error> make_folders(const std::filesystem::path& folder, mode_t mode = 0777);
}  // namespace dn

#pragma once
// How write_text_file puts its bytes into the path that the scope tested.
// Nothing is followed through a link: the folders on the way and the file
// itself are reached as no_link_open reaches them. A FIFO, a device or
// anything else but a regular file is refused before it is opened for
// writing or anything is made. Without `append` the file is replaced whole
// through a temporary file beside it, so that it holds its old bytes or its
// new ones and never a part; a file there passes on its permission bits,
// owner, group and extended attributes (ACLs among them). Where the new file
// could not be what the old one was (the old one has more than one name, an
// owner or group the writer may not give, an attribute it may not copy) or
// the folder refuses the temporary file, the file is rewritten in place: it
// stays what it was, but a crash or a reader may meet a part of the new
// bytes; a full device or the file size limit, found before the old bytes
// are touched, fails the write with them whole. With `append` the bytes go
// to its end in place, and an append that cannot finish adds nothing.
#include <sys/types.h>

#include <expected>
#include <filesystem>
#include <string_view>

#include "framework/base/error.hpp"

namespace dn::plugins::fs {
struct WriteOptions {
  bool append = false;
  bool create = true;       // a missing file is made
  bool create_new = false;  // the file must not exist
  mode_t mode = 0666;       // permission bits of a file that the write makes
};

// The step that failed: opening (or making) the file, or writing to it.
struct WriteFailure {
  bool opening = true;
  Error error;
};

std::expected<void, WriteFailure> write_file(const std::filesystem::path& tested,
                                             std::string_view bytes, const WriteOptions& options);
}  // namespace dn::plugins::fs

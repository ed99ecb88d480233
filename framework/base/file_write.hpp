#pragma once
// Putting files on disk whole: a new file written and closed in one call, a
// file replaced so that a reader meets the old content or the new and never
// a part (or rewritten in place where a new file could not be what the old
// one was), and a folder made with its missing parents. Failures are system
// errors.
#include <sys/types.h>

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "framework/base/error.hpp"
#include "framework/base/unique_fd.hpp"

namespace dn {
// Creates `path`, which must not exist yet, and writes `bytes` into it;
// with `flush`, the content reaches the device before it returns. A file
// left by a failure is removed.
std::expected<void, Error> write_new_file(const std::filesystem::path& path, std::string_view bytes,
                                          bool flush, mode_t mode = 0666);

struct ReplaceOptions {
  // The temporary file's name, in the target's folder; one left there by
  // an earlier run is replaced. Empty: a fresh name that no other writer
  // picks (fresh_temporary_name).
  std::string temporary_name;
  // The content reaches the device before the rename, and the rename
  // before the call returns.
  bool flush = false;
  // Where the folder refuses the temporary file but the target itself is
  // writable, the target is rewritten in place instead. Only a regular file
  // is, and a link in the target's place is not followed.
  bool in_place_when_folder_refuses = false;
  // Permission bits of a new file, given as open(O_CREAT) in the folder
  // gives them: less the umask, or where the folder has a default ACL, that
  // ACL masked by them. Whatever the bits, the temporary file is open to its
  // owner alone until it has them.
  mode_t mode = 0666;
  // The target is there and stays what it was: it must open for writing
  // (a regular file, reached without following a link), and the new file
  // takes its permission bits, owner, group and extended attributes (ACLs
  // among them). Where the new file cannot be given them (the writer may
  // not give that owner, group or attribute, or the file system takes no
  // attributes) or where the target has more than one name, the target is
  // rewritten in place: what it is stays, but a crash or a reader may meet
  // a part of the new content. A full device or the file size limit fails
  // that write before the old content is touched: room is reserved first,
  // or where nothing can be reserved the part past the old end is written
  // first, and where overwriting takes new room (copy on write) the new
  // content is written to a copy and cloned over the old.
  bool keep_target = false;
  // The rename fails with EEXIST when the target exists.
  bool no_replace = false;
};

// Writes the bytes to the temporary file and renames it over `target`. The
// temporary file is removed on failure.
std::expected<void, Error> replace_file(const std::filesystem::path& target, std::string_view bytes,
                                        const ReplaceOptions& options);
// Which step of a replacement failed. Create: the file that takes the bytes
// could not be opened or made: the target to keep or to rewrite in place
// did not open, the temporary file of a new one could not be made, or the
// name was taken when the `no_replace` rename came. Fill: anything after,
// up to syncing the folder; for a kept target, the temporary file's making
// is among it.
enum class ReplaceStep { Create, Fill };

// The same for the entry `name` of an open folder (O_PATH will do): the
// temporary file is made, renamed and removed in that folder alone. On
// failure, `failed` (when given) tells the step.
std::expected<void, Error> replace_file_at(int folder, const std::string& name,
                                           std::string_view bytes, const ReplaceOptions& options,
                                           ReplaceStep* failed = nullptr);

// Writes the bytes at the end of the file, open for appending, so that an
// append that cannot finish adds nothing: the file size limit and room past
// the end (where the file system can reserve) are made sure of first, and
// what a write that fails all the same added is cut off. With one writer,
// a failed append leaves the file's length and content as they were.
std::expected<void, Error> append_whole(int fd, std::string_view bytes);

// The folder's entry `name` opened for writing, with `flags` added (O_CREAT
// with `mode`, say), without following a link and without waiting; anything
// but a regular file is refused.
OpenedFd open_regular_for_writing(int folder, const std::string& name, int flags = 0,
                                  mode_t mode = 0);

// A name for a temporary file: hidden, so that no wildcard under the
// leading-dot rule meets it, and random, so that writers never share one.
std::string fresh_temporary_name();

// Makes the folder and each missing parent; a folder already there is no
// error, anything else in the way is.
std::expected<void, Error> make_folders(const std::filesystem::path& folder, mode_t mode = 0777);
}  // namespace dn

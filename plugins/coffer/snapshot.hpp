#pragma once
// The snapshot file of an open secret store: the magic "PARTI", the version
// 3 as two little-endian bytes, then an age file (one scrypt recipient whose
// passphrase is the 32-byte snapshot key) whose plaintext is one LZ4 block of
// the encoded client states. Written whole through a temporary file that is
// renamed over the old one; read whole.
#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "framework/base/error.hpp"
#include "plugins/coffer/client_state.hpp"

namespace dn::plugins::coffer {
inline constexpr std::string_view kSnapshotMagic = "PARTI";
inline constexpr std::array<std::uint8_t, 2> kSnapshotVersion{3, 0};
// Envelope, the 150-byte age header and its 16-byte payload nonce.
inline constexpr std::size_t kSnapshotMinBytes = 173;
// The largest snapshot file read or written: the file is held in memory
// whole, in several forms at once, while it is read or written.
inline constexpr std::size_t kSnapshotMaxBytes = std::size_t{256} << 20;

inline constexpr std::string_view kNoParentFolder =
    "Parent directory of snapshot file does not exist";
inline constexpr std::string_view kCannotCreateFolder = "Could not create snapshot file";

// A failure of reading or writing a snapshot file is an Error whose text is
// the file's own description ("I/O error: ...", "invalid file ...",
// "corrupted file: ...", or one of the two folder texts above, which are
// NotFound); it never holds key material. Its kind tells what failed:
// System and Failed for opening, reading, creating, writing, flushing or
// moving the file; Invalid for a file that is not a snapshot, of another
// version, or does not decrypt; Corrupted for an LZ4 block or client states
// that do not decode; NotFound for a parent folder that is missing and
// cannot be made; OutOfMemory for memory that the key derivation or the
// contents need and that is not there.

// The store's message for the page: "snapshot file is missing ({})" for the
// folder failures, the text itself for a memory failure ("failed to
// allocate memory ({})"), "inner error occurred({})" for the others.
std::string snapshot_message(const Error& failure);

// Makes the parent folder chain of `path` when nothing exists at `path`
// (a dangling symbolic link counts as nothing); nothing happens otherwise.
std::expected<void, Error> prepare_snapshot_folder(const std::string& path);

// Encodes, compresses and encrypts the states (work factor 19) into a new
// temporary file beside `path`, flushes it to the device and renames it over
// `path`; a failed write removes its temporary file again. A file larger
// than kSnapshotMaxBytes is refused, since it could not be read back. The
// caller holds the locks that keep `states` still meanwhile.
std::expected<void, Error> write_snapshot_file(const std::string& path,
                                               std::span<const std::uint8_t, 32> key,
                                               const ClientStates& states);

// prepare_snapshot_folder, then write_snapshot_file.
std::expected<void, Error> write_snapshot(const std::string& path,
                                          std::span<const std::uint8_t, 32> key,
                                          const ClientStates& states);

// The client states of the file at `path`, opened with the snapshot key.
// Only a regular file of at most kSnapshotMaxBytes is read.
std::expected<ClientStates, Error> read_snapshot(const std::string& path,
                                                 std::span<const std::uint8_t, 32> key);
// The same, but nothing (no states, no failure) when nothing is at the path.
std::expected<std::optional<ClientStates>, Error> read_snapshot_if_present(
    const std::string& path, std::span<const std::uint8_t, 32> key);

// The file's bytes for the states, and the reverse: the layers without the
// file system.
std::expected<std::vector<std::uint8_t>, Error> seal_snapshot(std::span<const std::uint8_t, 32> key,
                                                              const ClientStates& states);
std::expected<ClientStates, Error> open_snapshot(std::span<const std::uint8_t> file,
                                                 std::span<const std::uint8_t, 32> key);
}  // namespace dn::plugins::coffer

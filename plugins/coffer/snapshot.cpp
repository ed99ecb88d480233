/*
 * Turns client states into snapshot files and back. Writing encodes the states, compresses them as
 * one LZ4 block, seals that with age under a 32-byte key, puts the magic and version in front, and
 * replaces the target through a temporary file beside it once its folder exists. Reading takes the
 * file through read_regular_file, checks magic and version, then decrypts, decompresses and
 * decodes, each stage mapping its failure to an Invalid, Corrupted, OutOfMemory or I/O error.
 * read_snapshot_if_present treats an absent path as no snapshot at all.
 */
#include "plugins/coffer/snapshot.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <new>
#include <system_error>

#include "framework/base/file_write.hpp"
#include "plugins/coffer/age.hpp"
#include "plugins/coffer/files.hpp"
#include "plugins/coffer/lz4_block.hpp"

namespace dn::plugins::coffer {
namespace {
// A failure of the file itself, told as one.
Error io_failure(std::string_view what) { return fmt::format("I/O error: {}", what); }
// Keeps the kind and errno so callers can still test the failure, and only prefixes the text.
Error io_error(const Error& failure) {
  return {failure.kind, io_failure(failure.text).text, failure.errnum};
}

Error invalid(std::string_view what) {
  return {ErrorKind::Invalid, fmt::format("invalid file {}", what)};
}

Error corrupted(std::string_view what) {
  return {ErrorKind::Corrupted, fmt::format("corrupted file: {}", what)};
}

// The folder that holds `path`, as far as the path names one: none for the
// empty path and the root, "" (the working directory) for a single name.
std::optional<std::string> parent_folder(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  if (path.empty() || path == "/") return std::nullopt;
  const auto slash = path.rfind('/');
  if (slash == std::string_view::npos) return std::string();
  std::string_view parent = path.substr(0, slash);
  while (!parent.empty() && parent.back() == '/') parent.remove_suffix(1);
  // Slashes before the name are trimmed. Examples: "a/b/" and "a//b" give "a", "/x" gives "/", "b"
  // gives "", and "//" gives none.
  return parent.empty() ? std::string("/") : std::string(parent);
}

// A path with a zero byte cannot be handed to the system without naming
// another file, so it is refused before any file is touched.
constexpr std::string_view kNulInPath = "file name contained an unexpected NUL byte";
bool has_nul(const std::string& path) { return path.find('\0') != std::string::npos; }

constexpr std::string_view kWritingTheFile = "writing the snapshot file";

Error memory_failure(std::string_view what) {
  return {ErrorKind::OutOfMemory, fmt::format("failed to allocate memory ({})", what)};
}

Error folder_failure(std::string_view text) { return {ErrorKind::NotFound, std::string(text)}; }
}  // namespace

std::string snapshot_message(const Error& failure) {
  // Missing files and memory failures keep their own wording; every other failure is wrapped as an
  // inner error.
  if (failure.is(ErrorKind::NotFound)) return fmt::format("snapshot file is missing ({})", failure);
  if (failure.is(ErrorKind::OutOfMemory)) return failure.text;
  return fmt::format("inner error occurred({})", failure);
}

std::expected<void, Error> prepare_snapshot_folder(const std::string& path) {
  struct stat st {};
  // A path with a zero byte is left for write_snapshot_file to refuse, and a path that already
  // names something needs no folder.
  if (has_nul(path) || ::stat(path.c_str(), &st) == 0) return {};
  const auto parent = parent_folder(path);
  if (!parent) return std::unexpected(folder_failure(kNoParentFolder));
  // A bare name lives in the working directory, which is taken to exist.
  if (parent->empty()) return {};
  // A folder that cannot be made is reported as NotFound with kCannotCreateFolder, the same kind
  // as a path without a parent.
  if (!make_folders(*parent)) return std::unexpected(folder_failure(kCannotCreateFolder));
  return {};
}

std::expected<std::vector<std::uint8_t>, Error> seal_snapshot(std::span<const std::uint8_t, 32> key,
                                                              const ClientStates& states) {
  const SecureBytes encoded = encode_client_states(states);
  // lz4_compress_block gives none for input larger than LZ4 takes or for a failed compression;
  // either is told as an I/O failure.
  const auto compressed = lz4_compress_block(encoded);
  if (!compressed)
    return std::unexpected(io_failure("the snapshot content is too large to compress"));
  const auto sealed = age_encrypt(*compressed, key, kAgeWriteWorkFactor);
  // Any age failure here is reported as a memory failure while writing the snapshot file.
  if (!sealed) return std::unexpected(memory_failure(kWritingTheFile));
  const std::vector<std::uint8_t>& age = *sealed;
  // Sized once: growing a five-byte vector trips a false bounds warning of GCC 12 at -O2.
  std::vector<std::uint8_t> file(kSnapshotMagic.size() + kSnapshotVersion.size() + age.size());
  // The layout: the magic, the version bytes, then the age payload, with nothing between them.
  auto out = std::copy(kSnapshotMagic.begin(), kSnapshotMagic.end(), file.begin());
  out = std::copy(kSnapshotVersion.begin(), kSnapshotVersion.end(), out);
  std::copy(age.begin(), age.end(), out);
  return file;
}

std::expected<void, Error> write_snapshot_file(const std::string& path,
                                               std::span<const std::uint8_t, 32> key,
                                               const ClientStates& states) {
  // Checked before sealing, so a bad path costs no encoding or encryption.
  if (has_nul(path)) return std::unexpected(io_failure(kNulInPath));
  // Containers that cannot grow throw; that is caught here, at the edge.
  std::expected<std::vector<std::uint8_t>, Error> sealed;
  // Only bad_alloc is caught here; any other exception passes on to the caller.
  try {
    sealed = seal_snapshot(key, states);
  } catch (const std::bad_alloc&) {
    return std::unexpected(memory_failure(kWritingTheFile));
  }
  if (!sealed) return std::unexpected(std::move(sealed.error()));
  const std::vector<std::uint8_t>& file = *sealed;
  // The same limit that read_snapshot applies, so any file written here is small enough to be read
  // back.
  if (file.size() > kSnapshotMaxBytes)
    return std::unexpected(
        io_failure(fmt::format("the snapshot file would be {} bytes, larger than the limit of {}",
                               file.size(), kSnapshotMaxBytes)));
  // libsodium must be started before temporary_name draws its random bytes.
  if (sodium_init() < 0) return std::unexpected(io_error(Error::system(EIO)));
  const ReplaceOptions options{
      .temporary_name = std::filesystem::path(temporary_name(path)).filename(), .flush = true};
  const std::string_view bytes(reinterpret_cast<const char*>(file.data()), file.size());
  if (auto replaced = replace_file(path, bytes, options); !replaced)
    return std::unexpected(io_error(replaced.error()));
  return {};
}

std::expected<void, Error> write_snapshot(const std::string& path,
                                          std::span<const std::uint8_t, 32> key,
                                          const ClientStates& states) {
  // The folder comes first, and its failures keep their NotFound kind and text rather than being
  // wrapped as I/O errors.
  if (auto prepared = prepare_snapshot_folder(path); !prepared) return prepared;
  return write_snapshot_file(path, key, states);
}

std::expected<ClientStates, Error> open_snapshot(std::span<const std::uint8_t> file,
                                                 std::span<const std::uint8_t, 32> key) {
  constexpr std::string_view kNotSnapshot = "not a snapshot";
  // A file that is too short and one with the wrong magic get the same message.
  if (file.size() < kSnapshotMinBytes) return std::unexpected(invalid(kNotSnapshot));
  if (!std::equal(kSnapshotMagic.begin(), kSnapshotMagic.end(), file.begin()))
    return std::unexpected(invalid(kNotSnapshot));
  const auto version = file.subspan(kSnapshotMagic.size(), 2);
  if (!std::equal(version.begin(), version.end(), kSnapshotVersion.begin()))
    return std::unexpected(
        invalid(fmt::format("unsupported version: expected [{}, {}], found [{}, {}]",
                            kSnapshotVersion[0], kSnapshotVersion[1], version[0], version[1])));
  // The age data starts after the magic and the two version bytes.
  auto plain = age_decrypt(file.subspan(kSnapshotMagic.size() + 2), key);
  // A memory failure in age is reported as a memory failure of the key derivation; every other age
  // failure becomes Invalid.
  if (!plain && plain.error().is(ErrorKind::OutOfMemory))
    return std::unexpected(
        memory_failure(fmt::format("the key derivation of the file: {}", plain.error())));
  if (!plain)
    return std::unexpected(
        invalid(fmt::format("failed to decode/decrypt age content {}", plain.error())));
  // These failures come after decryption succeeded, so they are reported as Corrupted rather than
  // Invalid.
  auto encoded = lz4_decompress_block(*plain);
  if (!encoded)
    return std::unexpected(corrupted(fmt::format("decompression failed: {}", encoded.error())));
  auto states = decode_client_states(*encoded);
  if (!states) return std::unexpected(corrupted(states.error().text));
  return std::move(*states);
}

namespace {
std::expected<ClientStates, Error> open_content(const std::expected<SecureBytes, Error>& content,
                                                std::span<const std::uint8_t, 32> key) {
  // A read failure keeps its kind and errno, its text prefixed as an I/O error.
  if (!content) return std::unexpected(io_error(content.error()));
  return open_snapshot(*content, key);
}
}  // namespace

std::expected<ClientStates, Error> read_snapshot(const std::string& path,
                                                 std::span<const std::uint8_t, 32> key) {
  if (has_nul(path)) return std::unexpected(io_failure(kNulInPath));
  // The read limit is the same kSnapshotMaxBytes that writing enforces.
  return open_content(read_regular_file(path, kSnapshotMaxBytes), key);
}

std::expected<std::optional<ClientStates>, Error> read_snapshot_if_present(
    const std::string& path, std::span<const std::uint8_t, 32> key) {
  if (has_nul(path)) return std::unexpected(io_failure(kNulInPath));
  const auto content = read_regular_file(path, kSnapshotMaxBytes);
  // Only ENOENT or ENOTDIR means there is no snapshot yet; a directory, a pipe or an oversized
  // file at the path is still an error.
  if (!content && nothing_at_path(content.error())) return std::nullopt;
  auto states = open_content(content, key);
  if (!states) return std::unexpected(std::move(states.error()));
  return std::optional<ClientStates>(std::move(*states));
}
}  // namespace dn::plugins::coffer

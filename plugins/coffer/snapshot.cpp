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
#include "framework/base/os_error.hpp"
#include "plugins/coffer/age.hpp"
#include "plugins/coffer/files.hpp"
#include "plugins/coffer/lz4_block.hpp"

namespace dn::plugins::coffer {
namespace {
SnapshotError io_error(int errnum) {
  return {SnapshotError::Kind::Io, fmt::format("I/O error: {}", os_error_text(errnum))};
}

SnapshotError invalid(std::string_view what) {
  return {SnapshotError::Kind::Invalid, fmt::format("invalid file {}", what)};
}

SnapshotError corrupted(std::string_view what) {
  return {SnapshotError::Kind::Corrupted, fmt::format("corrupted file: {}", what)};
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
  return parent.empty() ? std::string("/") : std::string(parent);
}

// A path with a zero byte cannot be handed to the system without naming
// another file, so it is refused before any file is touched.
constexpr std::string_view kNulInPath = "I/O error: file name contained an unexpected NUL byte";
bool has_nul(const std::string& path) { return path.find('\0') != std::string::npos; }

constexpr std::string_view kWritingTheFile = "writing the snapshot file";

SnapshotError memory_failure(std::string_view what) {
  return {SnapshotError::Kind::Memory, fmt::format("failed to allocate memory ({})", what)};
}
}  // namespace

std::string SnapshotError::message() const {
  if (kind == Kind::Missing) return fmt::format("snapshot file is missing ({})", text);
  if (kind == Kind::Memory) return text;
  return fmt::format("inner error occurred({})", text);
}

std::expected<void, SnapshotError> prepare_snapshot_folder(const std::string& path) {
  struct stat st {};
  if (has_nul(path) || ::stat(path.c_str(), &st) == 0) return {};
  const auto parent = parent_folder(path);
  if (!parent)
    return std::unexpected(
        SnapshotError{SnapshotError::Kind::Missing, std::string(kNoParentFolder)});
  if (parent->empty()) return {};
  if (make_folders(*parent) != 0)
    return std::unexpected(
        SnapshotError{SnapshotError::Kind::Missing, std::string(kCannotCreateFolder)});
  return {};
}

std::expected<std::vector<std::uint8_t>, SnapshotError> seal_snapshot(
    std::span<const std::uint8_t, 32> key, const ClientStates& states) {
  const SecureBytes encoded = encode_client_states(states);
  const auto compressed = lz4_compress_block(encoded);
  if (!compressed)
    return std::unexpected(SnapshotError{
        SnapshotError::Kind::Io, "I/O error: the snapshot content is too large to compress"});
  const auto sealed = age_encrypt(*compressed, key, kAgeWriteWorkFactor);
  if (!sealed) return std::unexpected(memory_failure(kWritingTheFile));
  const std::vector<std::uint8_t>& age = *sealed;
  // Sized once: growing a five-byte vector trips a false bounds warning of GCC 12 at -O2.
  std::vector<std::uint8_t> file(kSnapshotMagic.size() + kSnapshotVersion.size() + age.size());
  auto out = std::copy(kSnapshotMagic.begin(), kSnapshotMagic.end(), file.begin());
  out = std::copy(kSnapshotVersion.begin(), kSnapshotVersion.end(), out);
  std::copy(age.begin(), age.end(), out);
  return file;
}

std::expected<void, SnapshotError> write_snapshot_file(const std::string& path,
                                                       std::span<const std::uint8_t, 32> key,
                                                       const ClientStates& states) {
  if (has_nul(path))
    return std::unexpected(SnapshotError{SnapshotError::Kind::Io, std::string(kNulInPath)});
  // Containers that cannot grow throw; that is caught here, at the edge.
  std::expected<std::vector<std::uint8_t>, SnapshotError> sealed;
  try {
    sealed = seal_snapshot(key, states);
  } catch (const std::bad_alloc&) {
    return std::unexpected(memory_failure(kWritingTheFile));
  }
  if (!sealed) return std::unexpected(std::move(sealed.error()));
  const std::vector<std::uint8_t>& file = *sealed;
  if (file.size() > kSnapshotMaxBytes)
    return std::unexpected(SnapshotError{
        SnapshotError::Kind::Io,
        fmt::format("I/O error: the snapshot file would be {} bytes, larger than the limit of {}",
                    file.size(), kSnapshotMaxBytes)});
  if (sodium_init() < 0) return std::unexpected(io_error(EIO));
  const ReplaceOptions options{
      .temporary_name = std::filesystem::path(temporary_name(path)).filename(), .flush = true};
  const std::string_view bytes(reinterpret_cast<const char*>(file.data()), file.size());
  if (int error = replace_file(path, bytes, options); error != 0)
    return std::unexpected(io_error(error));
  return {};
}

std::expected<void, SnapshotError> write_snapshot(const std::string& path,
                                                  std::span<const std::uint8_t, 32> key,
                                                  const ClientStates& states) {
  if (auto prepared = prepare_snapshot_folder(path); !prepared) return prepared;
  return write_snapshot_file(path, key, states);
}

std::expected<ClientStates, SnapshotError> open_snapshot(std::span<const std::uint8_t> file,
                                                         std::span<const std::uint8_t, 32> key) {
  constexpr std::string_view kNotSnapshot = "not a snapshot";
  if (file.size() < kSnapshotMinBytes) return std::unexpected(invalid(kNotSnapshot));
  if (!std::equal(kSnapshotMagic.begin(), kSnapshotMagic.end(), file.begin()))
    return std::unexpected(invalid(kNotSnapshot));
  const auto version = file.subspan(kSnapshotMagic.size(), 2);
  if (!std::equal(version.begin(), version.end(), kSnapshotVersion.begin()))
    return std::unexpected(
        invalid(fmt::format("unsupported version: expected [{}, {}], found [{}, {}]",
                            kSnapshotVersion[0], kSnapshotVersion[1], version[0], version[1])));
  auto plain = age_decrypt(file.subspan(kSnapshotMagic.size() + 2), key);
  if (!plain && plain.error().text.starts_with(kAgeOutOfMemory))
    return std::unexpected(
        memory_failure(fmt::format("the key derivation of the file: {}", plain.error())));
  if (!plain)
    return std::unexpected(
        invalid(fmt::format("failed to decode/decrypt age content {}", plain.error())));
  auto encoded = lz4_decompress_block(*plain);
  if (!encoded)
    return std::unexpected(corrupted(fmt::format("decompression failed: {}", encoded.error())));
  auto states = decode_client_states(*encoded);
  if (!states) return std::unexpected(corrupted(states.error().text));
  return std::move(*states);
}

namespace {
std::expected<ClientStates, SnapshotError> open_content(
    const std::expected<SecureBytes, ReadFailure>& content, std::span<const std::uint8_t, 32> key) {
  if (!content)
    return std::unexpected(SnapshotError{SnapshotError::Kind::Io,
                                         fmt::format("I/O error: {}", content.error().text())});
  return open_snapshot(*content, key);
}
}  // namespace

std::expected<ClientStates, SnapshotError> read_snapshot(const std::string& path,
                                                         std::span<const std::uint8_t, 32> key) {
  if (has_nul(path))
    return std::unexpected(SnapshotError{SnapshotError::Kind::Io, std::string(kNulInPath)});
  return open_content(read_regular_file(path, kSnapshotMaxBytes), key);
}

std::expected<std::optional<ClientStates>, SnapshotError> read_snapshot_if_present(
    const std::string& path, std::span<const std::uint8_t, 32> key) {
  if (has_nul(path))
    return std::unexpected(SnapshotError{SnapshotError::Kind::Io, std::string(kNulInPath)});
  const auto content = read_regular_file(path, kSnapshotMaxBytes);
  if (!content && content.error().missing()) return std::nullopt;
  auto states = open_content(content, key);
  if (!states) return std::unexpected(std::move(states.error()));
  return std::optional<ClientStates>(std::move(*states));
}
}  // namespace dn::plugins::coffer

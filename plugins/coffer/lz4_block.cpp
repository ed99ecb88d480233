#include "plugins/coffer/lz4_block.hpp"

#include <lz4.h>

#include <cstddef>

namespace dn::plugins::coffer {
std::optional<SecureBytes> lz4_compress_block(std::span<const std::uint8_t> input) {
  // The library's default state is a table of 2^LZ4_MEMORY_USAGE bytes of
  // 4-byte entries: 4,096 entries with the default of 14.
  static_assert(LZ4_MEMORY_USAGE == 14);
  if (input.size() > static_cast<std::size_t>(LZ4_MAX_INPUT_SIZE)) return std::nullopt;
  const int size = static_cast<int>(input.size());
  SecureBytes out(static_cast<std::size_t>(LZ4_compressBound(size)));
  const int written =
      LZ4_compress_default(reinterpret_cast<const char*>(input.data()),
                           reinterpret_cast<char*>(out.data()), size, static_cast<int>(out.size()));
  if (written <= 0) return std::nullopt;
  out.resize(static_cast<std::size_t>(written));
  return out;
}

namespace {
// Reads the extension bytes of a length field whose 4-bit part was 15.
bool read_length_extension(std::span<const std::uint8_t> block, std::size_t& pos,
                           std::size_t& length) {
  for (;;) {
    if (pos >= block.size()) return false;
    const std::uint8_t b = block[pos++];
    length += b;
    if (b != 255) return true;
  }
}

std::unexpected<Error> broken(std::string_view what) {
  return std::unexpected(Error(ErrorKind::Corrupted, std::string(what)));
}
}  // namespace

std::expected<SecureBytes, Error> lz4_decompress_block(std::span<const std::uint8_t> block) {
  if (block.empty()) return broken(kLz4UnexpectedEnd);
  SecureBytes out;
  out.reserve(block.size() * 2);
  std::size_t pos = 0;
  while (pos < block.size()) {
    const std::uint8_t token = block[pos++];
    std::size_t literals = token >> 4;
    if (literals == 15 && !read_length_extension(block, pos, literals))
      return broken(kLz4UnexpectedEnd);
    if (literals > block.size() - pos) return broken(kLz4UnexpectedEnd);
    out.insert(out.end(), block.begin() + static_cast<std::ptrdiff_t>(pos),
               block.begin() + static_cast<std::ptrdiff_t>(pos + literals));
    pos += literals;
    if (pos == block.size()) break;  // the last sequence holds literals only
    if (block.size() - pos < 2) return broken(kLz4UnexpectedEnd);
    const std::size_t offset = block[pos] | (std::size_t{block[pos + 1]} << 8);
    pos += 2;
    std::size_t match = token & 15;
    if (match == 15 && !read_length_extension(block, pos, match)) return broken(kLz4UnexpectedEnd);
    match += 4;
    if (offset == 0 || offset > out.size()) return broken(kLz4InvalidDuplicate);
    // Byte by byte: a match may overlap the bytes it produces.
    std::size_t from = out.size() - offset;
    for (std::size_t i = 0; i < match; ++i) out.push_back(out[from + i]);
  }
  return out;
}
}  // namespace dn::plugins::coffer

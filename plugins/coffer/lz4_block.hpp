#pragma once
// One LZ4 block in the standard block format: no frame, no size prefix, no
// checksum. The decoder grows its output as the sequences ask, so the size of
// the original need not be known.
#include <expected>
#include <optional>
#include <span>
#include <string_view>

#include "framework/base/error.hpp"
#include "plugins/coffer/secure_bytes.hpp"

namespace dn::plugins::coffer {
inline constexpr std::string_view kLz4UnexpectedEnd = "Unexpected End";
inline constexpr std::string_view kLz4InvalidDuplicate = "Invalid Duplicate";

// Matches found through a table of 4,096 entries over 4-byte sequences,
// offsets below 65,536. None for an input larger than the format takes.
std::optional<SecureBytes> lz4_compress_block(std::span<const std::uint8_t> input);

// The decompressed bytes, or a Corrupted failure: kLz4UnexpectedEnd when the
// block stops inside a sequence, kLz4InvalidDuplicate when a match points
// before the output.
std::expected<SecureBytes, Error> lz4_decompress_block(std::span<const std::uint8_t> block);
}  // namespace dn::plugins::coffer

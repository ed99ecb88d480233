#pragma once
// Files in the age format, version 1, with exactly one scrypt recipient:
// the header text (version line, scrypt stanza, wrapped file key, MAC line),
// a 16-byte payload nonce and the payload in 64 KiB STREAM chunks sealed with
// ChaCha20-Poly1305. The passphrase is any byte string.
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "framework/base/error.hpp"
#include "plugins/coffer/secure_bytes.hpp"

namespace dn::plugins::coffer {
inline constexpr unsigned kAgeWriteWorkFactor = 19;
inline constexpr unsigned kAgeMaxWorkFactor = 23;
inline constexpr std::size_t kAgeChunkSize = 65536;
// The start of the failure name when scrypt cannot have the memory that the
// work factor asks for; followed by " { required: N }" with the bytes.
inline constexpr std::string_view kAgeOutOfMemory = "OutOfMemory";

// The content encrypted for the passphrase, with a fresh file key, scrypt
// salt and payload nonce from the system's random source. The work factor is
// the base-2 logarithm of scrypt's N (r = 8, p = 1), from 1 to
// kAgeMaxWorkFactor. None when scrypt cannot have its memory.
std::optional<std::vector<std::uint8_t>> age_encrypt(std::span<const std::uint8_t> plaintext,
                                                     std::span<const std::uint8_t> passphrase,
                                                     unsigned work_factor = kAgeWriteWorkFactor);

// The plaintext, or the name of the failure: "UnknownFormat",
// "UnsupportedAgeVersion", "UnsupportedAgeRecipient", "BadAgeFormat",
// "WorkFactorTooBig { required: N, allowed: 23 }", "BadFileKey",
// "BadHeaderMac", "BadChunk", "BufferBadLength",
// "BufferTooSmall { provided: N, required: M }" or, when scrypt cannot have
// its memory, "OutOfMemory { required: N }".
std::expected<SecureBytes, Error> age_decrypt(std::span<const std::uint8_t> file,
                                              std::span<const std::uint8_t> passphrase);
}  // namespace dn::plugins::coffer

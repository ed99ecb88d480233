/*
 * Makes the per-run invoke key from 16 random bytes written as Z85 text, and compares a key from a
 * request against it in constant time. The encoder is shared by key making and nothing else here.
 */
#include "framework/bridge/invoke_key.hpp"

#include <sodium.h>

#include <array>

#include "framework/base/error.hpp"

namespace dn::bridge {
namespace {
constexpr std::string_view kZ85 =
    "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ.-:+=^!/*?&<>()[]{}@%$#";
}

std::string z85_encode(std::span<const std::uint8_t> bytes) {
  std::string out;
  // Each full 4-byte group gives 5 characters; a trailing group shorter than 4 bytes is never
  // read, which is why the length must be a multiple of 4.
  out.reserve(bytes.size() / 4 * 5);
  for (std::size_t at = 0; at + 4 <= bytes.size(); at += 4) {
    std::uint32_t v = (std::uint32_t(bytes[at]) << 24) | (std::uint32_t(bytes[at + 1]) << 16) |
                      (std::uint32_t(bytes[at + 2]) << 8) | std::uint32_t(bytes[at + 3]);
    char chunk[5];
    // Fills the chunk from its last character back, so the most significant base-85 digit comes
    // first; v = 85 gives the digits 0, 0, 0, 1, 0, that is kZ85[0] three times, kZ85[1], kZ85[0].
    for (int i = 4; i >= 0; --i) {
      chunk[i] = kZ85[v % 85];
      v /= 85;
    }
    out.append(chunk, 5);
  }
  return out;
}

std::expected<std::string, Error> make_invoke_key() {
  if (sodium_init() < 0) return std::unexpected("the system's random source is unavailable");
  std::array<std::uint8_t, 16> bytes;
  randombytes_buf(bytes.data(), bytes.size());
  std::string key = z85_encode(bytes);
  // The raw bytes are wiped once encoded, so only the text form of the key is left.
  sodium_memzero(bytes.data(), bytes.size());
  return key;
}

bool invoke_key_matches(std::string_view given, std::string_view expected) {
  // The key's length is no secret: every key of this program has 20 characters.
  if (given.size() != expected.size()) return false;
  return sodium_memcmp(given.data(), expected.data(), given.size()) == 0;
}
}  // namespace dn::bridge

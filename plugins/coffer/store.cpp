/*
 * Helpers for the open secret stores. Client and vault identifiers come from a truncated
 * HMAC-SHA-512, and client_id_text gives them a printable form. Snapshot paths are normalised into
 * keys for the open-store table. The wall-clock time is split into whole seconds since the epoch
 * and a nanosecond remainder.
 */
#include "plugins/coffer/store.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <sodium.h>

#include <algorithm>
#include <chrono>
#include <vector>

namespace dn::plugins::coffer {
// The HMAC state holds key-derived material, so it is wiped once the MAC is final. Only the first
// id.size() bytes of the 64-byte MAC are copied into the id.
Id24 hmac_id(std::span<const std::uint8_t> key, std::span<const std::uint8_t> message) {
  crypto_auth_hmacsha512_state state;
  crypto_auth_hmacsha512_init(&state, nonnull_data(key), key.size());
  crypto_auth_hmacsha512_update(&state, nonnull_data(message), message.size());
  std::array<std::uint8_t, crypto_auth_hmacsha512_BYTES> mac{};
  crypto_auth_hmacsha512_final(&state, mac.data());
  sodium_memzero(&state, sizeof state);
  Id24 id{};
  std::copy_n(mac.begin(), id.size(), id.begin());
  return id;
}

Id24 name_id(std::span<const std::uint8_t> name) { return hmac_id(name, name); }

std::string client_id_text(const Id24& id) {
  constexpr auto kVariant = sodium_base64_VARIANT_URLSAFE_NO_PADDING;
  // sodium_base64_ENCODED_LEN counts the terminating NUL, so text.data() can be handed to fmt as a
  // C string.
  std::vector<char> text(sodium_base64_ENCODED_LEN(kIdBytes, kVariant));
  sodium_bin2base64(text.data(), text.size(), id.data(), id.size(), kVariant);
  return fmt::format("ClientId({})", text.data());
}

std::string loaded_twice_text(const Id24& id) {
  return fmt::format("client with id {} has already been loaded before, can not be loaded twice",
                     client_id_text(id));
}

std::string store_key(std::string_view path) {
  const bool absolute = !path.empty() && path.front() == '/';
  std::vector<std::string_view> parts;
  std::size_t at = 0;
  // The test `at <= path.size()` lets the part after the last '/' be read. find returns npos
  // there, which is clamped to the size. An empty path runs once, keeps no part and gives "".
  while (at <= path.size()) {
    std::size_t end = std::min(path.find('/', at), path.size());
    std::string_view part = path.substr(at, end - at);
    at = end + 1;
    // Empty parts are dropped, so "a//b/" gives "a/b". A "." survives only as the first part of a
    // relative path: "./x/." gives "./x" and "/./x" gives "/x". ".." is always kept.
    if (part.empty() || (part == "." && (absolute || !parts.empty()))) continue;
    parts.push_back(part);
  }
  return fmt::format("{}{}", absolute ? "/" : "", fmt::join(parts, "/"));
}

Timestamp now() {
  auto since = std::chrono::system_clock::now().time_since_epoch();
  auto secs = std::chrono::duration_cast<std::chrono::seconds>(since);
  auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since - secs);
  return {static_cast<std::uint64_t>(secs.count()), static_cast<std::uint32_t>(nanos.count())};
}
}  // namespace dn::plugins::coffer

/*
 * Implements SLIP-10 for Ed25519 on libsodium's HMAC-SHA-512. slip10_master hashes the seed under
 * the fixed curve key straight into a new guarded 64-byte buffer. slip10_derive checks the whole
 * chain first, then rewrites that buffer in place, each step keyed by the current chain code over
 * the current private key and the index. The HMAC state and the intermediate blocks are wiped
 * after use.
 */
#include "plugins/coffer/slip10.hpp"

#include <fmt/format.h>
#include <sodium.h>

#include <algorithm>
#include <array>
#include <string_view>

#include "framework/base/error.hpp"
#include "plugins/coffer/secure_bytes.hpp"

namespace dn::plugins::coffer {
namespace {
constexpr std::string_view kCurveKey = "ed25519 seed";

// HMAC-SHA-512 of the message under the key, into out; the state is wiped.
void hmac_sha512(std::span<const std::uint8_t> key, std::span<const std::uint8_t> message,
                 std::span<std::uint8_t, 64> out) {
  crypto_auth_hmacsha512_state state;
  // nonnull_data lets an empty key or message through, since libsodium declares these pointers
  // non-null.
  crypto_auth_hmacsha512_init(&state, nonnull_data(key), key.size());
  crypto_auth_hmacsha512_update(&state, nonnull_data(message), message.size());
  crypto_auth_hmacsha512_final(&state, out.data());
  // The state holds pads made from the key, so it is wiped before the stack frame is given back.
  sodium_memzero(&state, sizeof state);
}
}  // namespace

GuardedBytes slip10_master(std::span<const std::uint8_t> seed) {
  GuardedBytes extended(kExtendedKeyBytes);
  const std::span<const std::uint8_t> curve(reinterpret_cast<const std::uint8_t*>(kCurveKey.data()),
                                            kCurveKey.size());
  // The seed is the HMAC message and the fixed text is the key, not the other way round.
  extended.write([&](std::span<std::uint8_t> out) { hmac_sha512(curve, seed, out.first<64>()); });
  return extended;
}

std::expected<void, Error> slip10_derive(GuardedBytes& extended,
                                         std::span<const std::uint32_t> chain) {
  // The whole chain is checked before the key is touched, so a refusal leaves it unchanged.
  // Example: the chain {0x80000000, 5} is refused with index 5 at position 1.
  const auto soft = std::find_if(chain.begin(), chain.end(),
                                 [](std::uint32_t index) { return index < kHardened; });
  if (soft != chain.end())
    return std::unexpected(
        fmt::format("invalid chain: index {} at position {} is not hardened, and Ed25519 keys "
                    "derive hardened children only",
                    *soft, soft - chain.begin()));
  // Only a 64-byte key can be derived; a wrong size is refused before the buffer is opened for
  // writing.
  if (extended.size() != kExtendedKeyBytes)
    return std::unexpected(fmt::format("an extended key has {} bytes", kExtendedKeyBytes));
  extended.write([&](std::span<std::uint8_t> key) {
    // 0x00, the parent's private key, the index in big-endian order.
    std::array<std::uint8_t, 37> data{};
    std::array<std::uint8_t, 64> child{};
    for (std::uint32_t index : chain) {
      data[0] = 0;
      std::copy_n(key.begin(), 32, data.begin() + 1);
      // Big-endian: index 0x80000001 puts the bytes 80 00 00 01 into data[33] to data[36].
      for (int i = 0; i < 4; ++i) data[33 + i] = static_cast<std::uint8_t>(index >> (24 - 8 * i));
      // The chain code in the key's second half keys the HMAC; the result goes to child first
      // because the key it reads is the buffer being replaced.
      hmac_sha512(key.subspan(32, 32), data, child);
      // The 64 bytes replace the whole extended key: the left half becomes the child key, the
      // right half the child chain code.
      std::copy(child.begin(), child.end(), key.begin());
    }
    sodium_memzero(data.data(), data.size());
    sodium_memzero(child.data(), child.size());
  });
  return {};
}
}  // namespace dn::plugins::coffer

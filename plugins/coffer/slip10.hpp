#pragma once
// Hierarchical key derivation over Ed25519: the master key from HMAC-SHA-512
// keyed with "ed25519 seed", then hardened children only. An extended key is
// 64 bytes: the 32-byte private key followed by the 32-byte chain code.
#include <cstdint>
#include <expected>
#include <span>
#include <string>

#include "framework/base/error.hpp"
#include "plugins/coffer/guarded_bytes.hpp"

namespace dn::plugins::coffer {
inline constexpr std::size_t kExtendedKeyBytes = 64;
inline constexpr std::uint32_t kHardened = 0x80000000u;

// The master extended key of a seed.
GuardedBytes slip10_master(std::span<const std::uint8_t> seed);

// Derives the extended key along the chain of child indices, in place; a
// chain with an index below kHardened is refused (the key stays as it was).
std::expected<void, Error> slip10_derive(GuardedBytes& extended,
                                         std::span<const std::uint32_t> chain);
}  // namespace dn::plugins::coffer

#pragma once
// Mnemonic sentences from the BIP-39 English word list: their words and
// checksum, the entropy they spell, and the 64-byte seed that
// PBKDF2-HMAC-SHA-512 (2,048 rounds, salt "mnemonic" and the passphrase)
// makes of a mnemonic and passphrase, both in Unicode NFKD.
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

#include "framework/base/error.hpp"
#include "plugins/coffer/guarded_bytes.hpp"
#include "plugins/coffer/secure_bytes.hpp"

namespace dn::plugins::coffer {
inline constexpr std::size_t kBip39Words = 2048;
inline constexpr std::size_t kBip39SeedBytes = 64;

// The 2,048 words, in the list's order.
std::span<const std::string_view, kBip39Words> bip39_english();

// The Unicode NFKD form of UTF-8 text, or the reason it is no valid UTF-8.
std::expected<SecureBytes, Error> nfkd(std::span<const std::uint8_t> text);

// The mnemonic for entropy of 16, 20, 24, 28 or 32 bytes: one word per 11
// bits of the entropy and its SHA-256 checksum, joined by single spaces.
SecureBytes bip39_mnemonic(std::span<const std::uint8_t> entropy);

// The seed of a mnemonic (12, 15, 18, 21 or 24 words of the list, separated
// by single spaces once normalised, with a matching checksum) and a
// passphrase; the reason otherwise. Neither text appears in the reason.
std::expected<GuardedBytes, Error> bip39_seed(std::span<const std::uint8_t> mnemonic,
                                              std::span<const std::uint8_t> passphrase);
}  // namespace dn::plugins::coffer

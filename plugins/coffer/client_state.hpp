#pragma once
// The saved state of one client of a secret store and its byte encoding in a
// snapshot file: fixed-width little-endian integers, byte strings with a
// 64-bit length, optional values behind a 0/1 byte.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <expected>
#include <map>
#include <optional>
#include <span>
#include <string>

#include "framework/base/error.hpp"
#include "plugins/coffer/guarded_bytes.hpp"
#include "plugins/coffer/secure_bytes.hpp"

namespace dn::plugins::coffer {
inline constexpr std::size_t kIdBytes = 24;
inline constexpr std::size_t kVaultKeyBytes = 32;
using Id24 = std::array<std::uint8_t, kIdBytes>;

// Seconds and nanoseconds since 1970-01-01 UTC; also used for durations.
struct Timestamp {
  std::uint64_t secs = 0;
  std::uint32_t nanos = 0;
  friend bool operator==(const Timestamp&, const Timestamp&) = default;
};

// One sealed record of a vault.
struct SealedRecord {
  Id24 id{};                              // the record's own identifier
  SecureBytes data;                       // sealed box of the engine's bookkeeping
  std::optional<SecureBytes> revocation;  // sealed box
  SecureBytes secret;                     // sealed box of the stored secret
  friend bool operator==(const SealedRecord&, const SealedRecord&) = default;
};

struct VaultState {
  GuardedBytes key;                      // the vault key (32 bytes)
  std::map<Id24, SealedRecord> records;  // by record id
  friend bool operator==(const VaultState&, const VaultState&) = default;
};

struct StoreRecordState {
  SecureBytes value;
  std::optional<Timestamp> expiry;
  friend bool operator==(const StoreRecordState&, const StoreRecordState&) = default;
};

// Byte order of store keys (unsigned, shorter first on a common prefix),
// written with memcmp over the common length, which GCC 12 -O3 does not
// misread as an oversized access the way it does the vector's own <=>.
struct KeyLess {
  bool operator()(const SecureBytes& a, const SecureBytes& b) const {
    const std::size_t n = std::min(a.size(), b.size());
    const int c = n == 0 ? 0 : std::memcmp(a.data(), b.data(), n);
    return c != 0 ? c < 0 : a.size() < b.size();
  }
};

struct ClientState {
  std::map<Id24, GuardedBytes> vault_keys;
  std::map<Id24, VaultState> vaults;
  std::map<SecureBytes, StoreRecordState, KeyLess> store;
  std::optional<Timestamp> scan_interval;  // never set
  Timestamp store_created_at;
  std::optional<Timestamp> last_scan;  // never set
  friend bool operator==(const ClientState&, const ClientState&) = default;
};

// The snapshot contents: client states by client id.
using ClientStates = std::map<Id24, ClientState>;

SecureBytes encode_client_states(const ClientStates& states);
// The states, or a description of where the bytes stop making sense.
std::expected<ClientStates, Error> decode_client_states(std::span<const std::uint8_t> bytes);

// Sealed box: 16-byte Poly1305 tag, 24-byte XChaCha20 nonce, ciphertext;
// XChaCha20-Poly1305 under the 32-byte key with the identifier as associated
// data and a fresh random nonce.
inline constexpr std::size_t kSealedBoxOverhead = 40;
SecureBytes seal_box(std::span<const std::uint8_t> key, const Id24& associated,
                     std::span<const std::uint8_t> plaintext);
// The plaintext, or nothing when the box is too short or does not
// authenticate under the key and identifier.
std::optional<SecureBytes> open_box(std::span<const std::uint8_t> key, const Id24& associated,
                                    std::span<const std::uint8_t> box);
// The same under a key in guarded memory; open_secret opens into guarded memory.
SecureBytes seal_secret(const GuardedBytes& key, const Id24& associated,
                        std::span<const std::uint8_t> plaintext);
std::optional<GuardedBytes> open_secret(const GuardedBytes& key, const Id24& associated,
                                        std::span<const std::uint8_t> box);
}  // namespace dn::plugins::coffer

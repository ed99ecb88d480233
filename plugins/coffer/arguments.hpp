#pragma once
// The argument shapes of the secret-store commands as the page sends them,
// and their readers for the bridge's argument reader: names given as text or
// bytes, byte arrays, lifetimes, record locations and procedure requests.
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "framework/app/args.hpp"
#include "framework/base/error.hpp"
#include "plugins/coffer/client_state.hpp"

namespace dn {
namespace plugins::coffer {
inline constexpr std::string_view kDurationOverflow = "overflow deserializing Duration";
inline constexpr std::string_view kUnknownKeyType = "unknown key type";

// A name given as text (its UTF-8 bytes) or as an array of byte values.
struct NameBytes {
  SecureBytes bytes;
};
// An array of byte values.
struct ByteArray {
  SecureBytes bytes;
};
// A store record's lifetime, nanoseconds carried into the seconds.
struct Lifetime {
  Timestamp span;
};

// A vault record: the vault's id and the record's id in it.
struct RecordLocation {
  Id24 vault{};
  Id24 record{};
  friend bool operator==(const RecordLocation&, const RecordLocation&) = default;
};
// The generic location of a record named in a vault.
RecordLocation generic_location(std::span<const std::uint8_t> vault,
                                std::span<const std::uint8_t> record);
// The counter location: the record id is the HMAC id of "[v1, v2, ...]"
// (the vault name's bytes in decimal) followed by "first_record" for the
// counter 0 and by the counter in decimal otherwise.
RecordLocation counter_location(std::span<const std::uint8_t> vault, std::uint64_t counter);

// The procedure requests, by their `type`.
struct Slip10Generate {
  RecordLocation output;
  std::optional<std::uint64_t> size_bytes;
};
struct Slip10Derive {
  enum class Source { Seed, Key };
  std::vector<std::uint32_t> chain;
  Source source = Source::Seed;
  RecordLocation input;
  RecordLocation output;
};
struct Bip39Recover {
  SecureBytes mnemonic;    // UTF-8, as sent
  SecureBytes passphrase;  // UTF-8, as sent; empty when absent
  RecordLocation output;
};
struct Bip39Generate {
  SecureBytes passphrase;
  RecordLocation output;
};
enum class KeyType { Ed25519, X25519 };
struct PublicKeyOf {
  KeyType type = KeyType::Ed25519;
  RecordLocation private_key;
};
struct Ed25519Sign {
  RecordLocation private_key;
  std::string msg;
};
using ProcedureRequest = std::variant<Slip10Generate, Slip10Derive, Bip39Recover, Bip39Generate,
                                      PublicKeyOf, Ed25519Sign>;

// Overwrites the texts and numbers inside a value with zeros, for the body
// of a call once the secrets in it have been read.
void wipe_json(Json& value);
}  // namespace plugins::coffer

namespace args {
template <>
struct Value<plugins::coffer::NameBytes> {
  static std::expected<plugins::coffer::NameBytes, Error> read(const Json& v);
};
template <>
struct Value<plugins::coffer::ByteArray> {
  static std::expected<plugins::coffer::ByteArray, Error> read(const Json& v);
};
template <>
struct Value<plugins::coffer::Lifetime> {
  static std::expected<plugins::coffer::Lifetime, Error> read(const Json& v);
};
template <>
struct Value<plugins::coffer::RecordLocation> {
  static std::expected<plugins::coffer::RecordLocation, Error> read(const Json& v);
};
template <>
struct Value<plugins::coffer::ProcedureRequest> {
  static std::expected<plugins::coffer::ProcedureRequest, Error> read(const Json& v);
};
}  // namespace args
}  // namespace dn

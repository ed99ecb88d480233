/*
 * Turns the JSON arguments of the secret-store commands into typed values: each Value<T>::read
 * checks one shape and returns either the value or an Error for the first field or item that did
 * not fit. Record locations are tagged objects whose names become ids, and procedure requests are
 * tagged objects sent through a fixed table to one payload reader each. Each reader reads its
 * fields in a set order, so the first missing or bad field is the one reported. Secret texts land
 * in SecureBytes, and wipe_json lets a caller zero the call body afterwards.
 */
#include "plugins/coffer/arguments.hpp"

#include <fmt/format.h>
#include <sodium.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <limits>
#include <string_view>

#include "framework/base/error.hpp"
#include "plugins/coffer/store.hpp"

namespace dn {
namespace coffer = plugins::coffer;

namespace plugins::coffer {
// The vault id is name_id of the vault name. The record id is hmac_id of the record name with that
// vault id as its second argument, so it is computed from both names.
RecordLocation generic_location(std::span<const std::uint8_t> vault,
                                std::span<const std::uint8_t> record) {
  const Id24 vault_id = name_id(vault);
  return {vault_id, hmac_id(record, vault_id)};
}

RecordLocation counter_location(std::span<const std::uint8_t> vault, std::uint64_t counter) {
  // The text is the vault bytes in decimal inside brackets, then the counter. Vault {7, 42} with
  // counter 0 gives "[7, 42]first_record", and with counter 3 gives "[7, 42]3". An empty vault
  // name gives "[]" before the counter. Both ids are name_id of bytes: the record id of this text,
  // the vault id of the vault name.
  std::string text = "[";
  for (std::size_t i = 0; i < vault.size(); ++i)
    text += fmt::format("{}{}", i == 0 ? "" : ", ", vault[i]);
  text += "]";
  text += counter == 0 ? std::string("first_record") : std::to_string(counter);
  const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(text.data()),
                                            text.size());
  return {name_id(vault), name_id(bytes)};
}

// Strings keep their length but every byte becomes zero, and numbers of any kind become the
// integer 0. Arrays and objects are walked recursively, while booleans and null stay as they are.
// Walking an object visits only its values, so object keys are not wiped.
void wipe_json(Json& value) {
  if (value.is_string()) {
    auto& text = value.get_ref<std::string&>();
    sodium_memzero(text.data(), text.size());
  } else if (value.is_number()) {
    value = 0;
  } else if (value.is_structured()) {
    for (Json& item : value) wipe_json(item);
  }
}
}  // namespace plugins::coffer

namespace args {
namespace {
// Only an array of integers from 0 to 255 passes, and an empty array gives empty bytes. A
// non-integer item such as 1.5, "7" or true is an invalid_type, and an integer such as 256 or -1
// is an invalid_value. Signed and unsigned JSON integers are checked apart because a negative
// value would read as a huge unsigned one.
std::expected<coffer::SecureBytes, Error> byte_values(const Json& v) {
  if (!v.is_array()) return std::unexpected(invalid_type(v, args::kSequence));
  coffer::SecureBytes out;
  out.reserve(v.size());
  for (const Json& item : v) {
    if (!item.is_number_integer()) return std::unexpected(invalid_type(item, "u8"));
    bool fits = item.is_number_unsigned()
                    ? item.get<std::uint64_t>() <= 255
                    : item.get<std::int64_t>() >= 0 && item.get<std::int64_t>() <= 255;
    if (!fits) return std::unexpected(invalid_value(item, "u8"));
    // Reading as u64 is exact here because the value was just checked to lie in 0..255.
    out.push_back(static_cast<std::uint8_t>(item.get<std::uint64_t>()));
  }
  return out;
}

// The string's bytes are copied as they are, with no normalisation and no UTF-8 check.
coffer::SecureBytes text_bytes(const std::string& text) {
  return coffer::SecureBytes(text.begin(), text.end());
}

// A field of an object: its value, or the reason for its absence.
std::expected<const Json*, Error> field(const Json& object, std::string_view key) {
  auto found = object.find(key);
  if (found == object.end()) return std::unexpected(args::missing_field(key));
  // The pointer refers into `object`, which must outlive it.
  return &*found;
}

template <class T>
std::expected<T, Error> field_value(const Json& object, std::string_view key) {
  auto found = field(object, key);
  if (!found) return std::unexpected(std::move(found.error()));
  return Value<T>::read(**found);
}

// Absent or null: nothing.
template <class T>
std::expected<std::optional<T>, Error> optional_field(const Json& object, std::string_view key) {
  auto found = object.find(key);
  // A present value of the wrong type is an error, not an absence: "sizeBytes": "10" fails, while
  // "sizeBytes": null gives nothing.
  if (found == object.end() || found->is_null()) return std::optional<T>();
  auto value = Value<T>::read(*found);
  if (!value) return std::unexpected(std::move(value.error()));
  return std::optional<T>(std::move(*value));
}

// A secret text: its UTF-8 bytes in a buffer that is zeroed when freed.
std::expected<coffer::SecureBytes, Error> secret_text(const Json& v) {
  if (!v.is_string()) return std::unexpected(invalid_type(v, "a string"));
  return text_bytes(v.get_ref<const std::string&>());
}

// An optional secret text: empty when absent or null.
std::expected<coffer::SecureBytes, Error> optional_secret_text(const Json& object,
                                                               std::string_view key) {
  auto found = object.find(key);
  // An absent or null value becomes an empty buffer, so callers cannot tell it from an empty
  // string.
  if (found == object.end() || found->is_null()) return coffer::SecureBytes();
  return secret_text(*found);
}

// An object {type, payload}: the type's text and the payload, or the reason.
struct Tagged {
  std::string_view type;
  const Json* payload;
};
// Only the shape is checked here. `type` must be a string, and `payload` must be present but may
// be any JSON value, null included. The view and pointer returned refer into `v`, which must
// outlive the Tagged.
std::expected<Tagged, Error> tagged(const Json& v, std::string_view what) {
  if (!v.is_object()) return std::unexpected(invalid_type(v, what));
  auto type = field(v, "type");
  if (!type) return std::unexpected(std::move(type.error()));
  if (!(*type)->is_string()) return std::unexpected(invalid_type(**type, "a variant name"));
  auto payload = field(v, "payload");
  if (!payload) return std::unexpected(std::move(payload.error()));
  return Tagged{(*type)->get_ref<const std::string&>(), *payload};
}

// The location goes into `at` only when both the variant and the location read; on any error `at`
// keeps its old value.
std::expected<coffer::Slip10Derive::Source, Error> derive_source(const Json& v,
                                                                 coffer::RecordLocation& at) {
  auto input = tagged(v, "a key source");
  if (!input) return std::unexpected(std::move(input.error()));
  coffer::Slip10Derive::Source source;
  if (input->type == "Seed") {
    source = coffer::Slip10Derive::Source::Seed;
  } else if (input->type == "Key") {
    source = coffer::Slip10Derive::Source::Key;
  } else {
    return std::unexpected(unknown_variant(input->type, "`Seed` or `Key`"));
  }
  auto location = Value<coffer::RecordLocation>::read(*input->payload);
  if (!location) return std::unexpected(std::move(location.error()));
  at = *location;
  return source;
}

// Matching ignores ASCII case, so "Ed25519", "ED25519" and "ed25519" all give Ed25519. Any other
// string gives kUnknownKeyType, and a non-string gives invalid_type.
std::expected<coffer::KeyType, Error> key_type(const Json& v) {
  if (!v.is_string()) return std::unexpected(invalid_type(v, "a key type"));
  std::string name = v.get<std::string>();
  std::transform(name.begin(), name.end(), name.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (name == "ed25519") return coffer::KeyType::Ed25519;
  if (name == "x25519") return coffer::KeyType::X25519;
  return std::unexpected(std::string(coffer::kUnknownKeyType));
}

// Reads the payload of one procedure type into its request.
using Payload = std::expected<coffer::ProcedureRequest, Error>;

// `output` is required, while an absent or null `sizeBytes` leaves size_bytes empty.
Payload slip10_generate(const Json& p) {
  auto output = field_value<coffer::RecordLocation>(p, "output");
  if (!output) return std::unexpected(std::move(output.error()));
  auto size = optional_field<std::uint64_t>(p, "sizeBytes");
  if (!size) return std::unexpected(std::move(size.error()));
  return coffer::Slip10Generate{*output, *size};
}

// Fields are read as chain, input, output, so when several are wrong the error names the first of
// these. `input` must be a tagged Seed or Key whose payload is a record location.
Payload slip10_derive(const Json& p) {
  coffer::Slip10Derive request;
  auto chain = field_value<std::vector<std::uint32_t>>(p, "chain");
  if (!chain) return std::unexpected(std::move(chain.error()));
  request.chain = std::move(*chain);
  auto input = field(p, "input");
  if (!input) return std::unexpected(std::move(input.error()));
  auto source = derive_source(**input, request.input);
  if (!source) return std::unexpected(std::move(source.error()));
  request.source = *source;
  auto output = field_value<coffer::RecordLocation>(p, "output");
  if (!output) return std::unexpected(std::move(output.error()));
  request.output = *output;
  return request;
}

// The mnemonic only has to be a string; its words are not checked against any list here.
Payload bip39_recover(const Json& p) {
  auto mnemonic = field(p, "mnemonic");
  if (!mnemonic) return std::unexpected(std::move(mnemonic.error()));
  auto text = secret_text(**mnemonic);
  if (!text) return std::unexpected(std::move(text.error()));
  auto passphrase = optional_secret_text(p, "passphrase");
  if (!passphrase) return std::unexpected(std::move(passphrase.error()));
  auto output = field_value<coffer::RecordLocation>(p, "output");
  if (!output) return std::unexpected(std::move(output.error()));
  return coffer::Bip39Recover{std::move(*text), std::move(*passphrase), *output};
}

Payload bip39_generate(const Json& p) {
  auto passphrase = optional_secret_text(p, "passphrase");
  if (!passphrase) return std::unexpected(std::move(passphrase.error()));
  auto output = field_value<coffer::RecordLocation>(p, "output");
  if (!output) return std::unexpected(std::move(output.error()));
  return coffer::Bip39Generate{std::move(*passphrase), *output};
}

Payload public_key(const Json& p) {
  auto type = field(p, "type");
  if (!type) return std::unexpected(std::move(type.error()));
  auto kind = key_type(**type);
  if (!kind) return std::unexpected(std::move(kind.error()));
  auto key = field_value<coffer::RecordLocation>(p, "privateKey");
  if (!key) return std::unexpected(std::move(key.error()));
  return coffer::PublicKeyOf{*kind, *key};
}

// The message is kept in an ordinary std::string, not a zeroing buffer.
Payload ed25519_sign(const Json& p) {
  auto key = field_value<coffer::RecordLocation>(p, "privateKey");
  if (!key) return std::unexpected(std::move(key.error()));
  auto msg = field_value<std::string>(p, "msg");
  if (!msg) return std::unexpected(std::move(msg.error()));
  return coffer::Ed25519Sign{*key, std::move(*msg)};
}

// Names are matched exactly and case-sensitively by a linear scan. Each reader gets its payload
// only after it has been checked to be an object.
constexpr std::pair<std::string_view, Payload (*)(const Json&)> kProcedures[] = {
    {"SLIP10Generate", slip10_generate}, {"SLIP10Derive", slip10_derive},
    {"BIP39Recover", bip39_recover},     {"BIP39Generate", bip39_generate},
    {"PublicKey", public_key},           {"Ed25519Sign", ed25519_sign},
};
}  // namespace

std::expected<coffer::NameBytes, Error> Value<coffer::NameBytes>::read(const Json& v) {
  // When an array holds a bad item, byte_values' own error is dropped and the general invalid_type
  // below is reported instead.
  if (v.is_string()) return coffer::NameBytes{text_bytes(v.get_ref<const std::string&>())};
  if (v.is_array()) {
    if (auto bytes = byte_values(v)) return coffer::NameBytes{std::move(*bytes)};
  }
  return std::unexpected(invalid_type(v, "a string or an array of bytes"));
}

std::expected<coffer::ByteArray, Error> Value<coffer::ByteArray>::read(const Json& v) {
  auto bytes = byte_values(v);
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  return coffer::ByteArray{std::move(*bytes)};
}

// Either {"secs": s, "nanos": n} or the two-element array [s, n] is accepted, and other object
// fields are ignored. secs must fit a u64 and nanos a u32.
std::expected<coffer::Lifetime, Error> Value<coffer::Lifetime>::read(const Json& v) {
  const Json* secs = nullptr;
  const Json* nanos = nullptr;
  if (v.is_object()) {
    auto s = field(v, "secs");
    if (!s) return std::unexpected(std::move(s.error()));
    auto n = field(v, "nanos");
    if (!n) return std::unexpected(std::move(n.error()));
    secs = *s;
    nanos = *n;
  } else if (v.is_array()) {
    if (v.size() != 2) {
      return std::unexpected(
          fmt::format("invalid length {}, expected struct Duration with 2 elements", v.size()));
    }
    secs = &v[0];
    nanos = &v[1];
  } else {
    return std::unexpected(invalid_type(v, "struct Duration"));
  }
  auto whole = Value<std::uint64_t>::read(*secs);
  if (!whole) return std::unexpected(std::move(whole.error()));
  auto part = Value<std::uint32_t>::read(*nanos);
  if (!part) return std::unexpected(std::move(part.error()));
  // Whole seconds inside nanos carry into secs: secs 5 with nanos 2,500,000,000 gives 7 s and
  // 500,000,000 ns. The check before the addition returns kDurationOverflow instead of letting
  // secs wrap near the u64 maximum.
  std::uint64_t carry = *part / 1'000'000'000u;
  if (*whole > std::numeric_limits<std::uint64_t>::max() - carry) {
    return std::unexpected(std::string(coffer::kDurationOverflow));
  }
  return coffer::Lifetime{{*whole + carry, static_cast<std::uint32_t>(*part % 1'000'000'000u)}};
}

std::expected<coffer::RecordLocation, Error> Value<coffer::RecordLocation>::read(const Json& v) {
  auto location = tagged(v, "a record location");
  if (!location) return std::unexpected(std::move(location.error()));
  const Json& payload = *location->payload;
  // The variant name is checked before the payload, so an unknown name is reported even when the
  // payload is malformed.
  const bool generic = location->type == "Generic";
  if (!generic && location->type != "Counter")
    return std::unexpected(unknown_variant(location->type, "`Generic` or `Counter`"));
  if (!payload.is_object()) return std::unexpected(invalid_type(payload, "a record location"));
  // Both variants need `vault`; Generic then reads `record` and Counter reads `counter`, and the
  // other variant's field is ignored if present.
  auto vault = field_value<coffer::NameBytes>(payload, "vault");
  if (!vault) return std::unexpected(std::move(vault.error()));
  if (generic) {
    auto record = field_value<coffer::NameBytes>(payload, "record");
    if (!record) return std::unexpected(std::move(record.error()));
    return coffer::generic_location(vault->bytes, record->bytes);
  }
  auto counter = field_value<std::uint64_t>(payload, "counter");
  if (!counter) return std::unexpected(std::move(counter.error()));
  return coffer::counter_location(vault->bytes, *counter);
}

std::expected<coffer::ProcedureRequest, Error> Value<coffer::ProcedureRequest>::read(
    const Json& v) {
  auto procedure = tagged(v, "a procedure");
  if (!procedure) return std::unexpected(std::move(procedure.error()));
  // A name that is not in kProcedures falls through to the unknown_variant error listing all six
  // names.
  for (const auto& [name, read_payload] : kProcedures) {
    if (procedure->type != name) continue;
    if (!procedure->payload->is_object())
      return std::unexpected(invalid_type(*procedure->payload, "a procedure payload"));
    return read_payload(*procedure->payload);
  }
  return std::unexpected(unknown_variant(procedure->type,
                                         "one of `SLIP10Generate`, `SLIP10Derive`, `BIP39Recover`, "
                                         "`BIP39Generate`, `PublicKey`, `Ed25519Sign`"));
}
}  // namespace args
}  // namespace dn

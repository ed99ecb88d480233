/*
 * Turns per-client secret-store state into bytes and back, and seals and opens secrets with
 * XChaCha20-Poly1305. Writer emits little-endian integers, byte strings with a u64 length prefix,
 * and optionals tagged 0 or 1. Reader reads that layout in the same order, so encode_client_states
 * and read_client must list fields identically. Each decoded count is checked against the bytes
 * left before its loop runs, duplicates and trailing bytes fail, and only the first failure is
 * reported. A sealed box is the tag, then a random nonce, then the ciphertext, with an Id24
 * authenticated as associated data.
 */
#include "plugins/coffer/client_state.hpp"

#include <fmt/format.h>
#include <sodium.h>

#include "framework/base/error.hpp"
#include "plugins/coffer/sodium_ready.hpp"

namespace dn::plugins::coffer {
namespace {
class Writer {
 public:
  void u8(std::uint8_t v) { out_.push_back(v); }
  // The least significant byte comes first: 0x01020304 is written as 04 03 02 01.
  void u32(std::uint32_t v) {
    for (int i = 0; i < 4; ++i) u8(static_cast<std::uint8_t>(v >> (8 * i)));
  }
  void u64(std::uint64_t v) {
    for (int i = 0; i < 8; ++i) u8(static_cast<std::uint8_t>(v >> (8 * i)));
  }
  void raw(std::span<const std::uint8_t> bytes) {
    out_.insert(out_.end(), bytes.begin(), bytes.end());
  }
  void bytes(std::span<const std::uint8_t> b) {
    u64(b.size());
    raw(b);
  }
  // A time takes twelve bytes: secs as a u64, then nanos as a u32.
  void time(const Timestamp& t) {
    u64(t.secs);
    u32(t.nanos);
  }
  template <class T, class F>
  void optional(const std::optional<T>& value, F&& write) {
    u8(value ? 1 : 0);
    if (value) write(*value);
  }
  SecureBytes take() { return std::move(out_); }

 private:
  SecureBytes out_;
};

// Reads the encoding front to back. The first failure is kept with the
// description of what could not be read; after it every read gives zeros
// and empty values and every count is 0, so the decoder runs out at once
// and its caller reports that failure.
class Reader {
 public:
  explicit Reader(std::span<const std::uint8_t> in) : in_(in) {}
  std::span<const std::uint8_t> take(std::size_t n, const char* what) {
    if (failed()) return {};
    // pos_ never exceeds in_.size(), so the subtraction cannot wrap and a huge n causes no
    // overflow.
    if (n > in_.size() - pos_) {
      fail(fmt::format("unexpected end of data reading {} at offset {}", what, pos_));
      return {};
    }
    auto part = in_.subspan(pos_, n);
    pos_ += n;
    return part;
  }
  std::uint8_t u8(const char* what) {
    auto b = take(1, what);
    return b.empty() ? 0 : b[0];
  }
  std::uint32_t u32(const char* what) {
    return static_cast<std::uint32_t>(little_endian(take(4, what)));
  }
  std::uint64_t u64(const char* what) { return little_endian(take(8, what)); }
  Id24 id(const char* what) {
    auto b = take(kIdBytes, what);
    Id24 out{};
    std::copy(b.begin(), b.end(), out.begin());
    return out;
  }
  SecureBytes bytes(const char* what) {
    const std::uint64_t n = u64(what);
    // The length is compared in 64 bits before the cast to size_t, so a length beyond the data
    // fails here and is never shortened by the cast. The offset reported is that of the length
    // field.
    if (!failed() && n > in_.size() - pos_)
      fail(fmt::format("length {} of {} at offset {} exceeds the data", n, what, pos_ - 8));
    auto b = take(static_cast<std::size_t>(n), what);
    return SecureBytes(b.begin(), b.end());
  }
  Timestamp time(const char* what) {
    Timestamp t;
    t.secs = u64(what);
    t.nanos = u32(what);
    return t;
  }
  bool present(const char* what) {
    const std::size_t at = pos_;
    const std::uint8_t tag = u8(what);
    // Any tag other than 0 or 1 fails. After a failure u8 gives 0, so present returns false.
    if (tag > 1) fail(fmt::format("invalid option tag {} of {} at offset {}", tag, what, at));
    return tag == 1;
  }
  // A count of entries, each at least `min_entry` bytes long, checked
  // against what is left so that a damaged count cannot ask for memory.
  std::uint64_t count(const char* what, std::size_t min_entry) {
    const std::uint64_t n = u64(what);
    // Example: 1,000 entries of at least 8 bytes need 8,000 bytes, so with 100 left the count
    // fails and 0 is returned before any loop.
    if (!failed() && n > (in_.size() - pos_) / min_entry)
      fail(fmt::format("count {} of {} at offset {} exceeds the data", n, what, pos_ - 8));
    return failed() ? 0 : n;
  }
  // A vault key: a byte string of exactly 32 bytes, kept in guarded memory.
  GuardedBytes vault_key() {
    // Any length other than kVaultKeyBytes fails. On failure an empty GuardedBytes comes back, and
    // the caller's result is thrown away with the error.
    const std::size_t at = pos_;
    const SecureBytes key = bytes("vault key");
    if (!failed() && key.size() != kVaultKeyBytes)
      fail(fmt::format("vault key of {} bytes at offset {}, expected {}", key.size(), at,
                       kVaultKeyBytes));
    if (failed()) return {};
    return GuardedBytes(std::span<const std::uint8_t>(key));
  }
  // Adds the entry, or fails when the key is there already.
  template <class Map, class Key, class Value>
  void insert_unique(Map& map, Key&& key, Value&& value, const char* what) {
    // A repeated key fails the whole decode, so every map key in the input must be unique.
    if (!map.emplace(std::forward<Key>(key), std::forward<Value>(value)).second)
      fail(fmt::format("duplicate {} before offset {}", what, pos_));
  }
  void fail(std::string what) {
    // Only the first failure is kept; later ones follow from it and are dropped.
    if (!error_) error_ = std::move(what);
  }
  bool failed() const { return error_.has_value(); }
  const std::optional<std::string>& error() const { return error_; }
  bool at_end() const { return pos_ == in_.size(); }
  std::size_t offset() const { return pos_; }

 private:
  static std::uint64_t little_endian(std::span<const std::uint8_t> b) {
    std::uint64_t v = 0;
    // The bytes are built from the last one down, so b[0] is least significant; an empty span
    // after a failure gives 0.
    for (std::size_t i = b.size(); i > 0; --i) v = (v << 8) | b[i - 1];
    return v;
  }
  std::span<const std::uint8_t> in_;
  std::size_t pos_ = 0;
  std::optional<std::string> error_;
};

ClientState read_client(Reader& in) {
  ClientState client;
  for (auto n = in.count("vault key count", kIdBytes + 8); n > 0 && !in.failed(); --n) {
    Id24 id = in.id("vault id");
    in.insert_unique(client.vault_keys, id, in.vault_key(), "vault key");
  }
  // A vault's fixed part is its id, the key's length field and the record count (kIdBytes + 16).
  for (auto n = in.count("vault count", kIdBytes + 16); n > 0 && !in.failed(); --n) {
    Id24 id = in.id("vault id");
    VaultState vault;
    vault.key = in.vault_key();
    // A record's fixed part is two ids, two length fields and the revocation tag (2 * kIdBytes +
    // 17), and a store record's is two length fields and a tag (17).
    for (auto r = in.count("record count", 2 * kIdBytes + 17); r > 0 && !in.failed(); --r) {
      Id24 record_id = in.id("record id");
      SealedRecord record;
      record.id = in.id("record identifier");
      record.data = in.bytes("record data");
      if (in.present("revocation")) record.revocation = in.bytes("revocation");
      record.secret = in.bytes("record secret");
      in.insert_unique(vault.records, record_id, std::move(record), "record");
    }
    in.insert_unique(client.vaults, id, std::move(vault), "vault");
  }
  for (auto n = in.count("store record count", 17); n > 0 && !in.failed(); --n) {
    SecureBytes key = in.bytes("store record key");
    StoreRecordState record;
    record.value = in.bytes("store record value");
    if (in.present("store record expiry")) record.expiry = in.time("store record expiry");
    in.insert_unique(client.store, std::move(key), std::move(record), "store record key");
  }
  // These trailing fields follow the encoder's order: the optional scan interval, the store
  // creation time, then the optional last scan.
  if (in.present("scan interval")) client.scan_interval = in.time("scan interval");
  client.store_created_at = in.time("store creation time");
  if (in.present("last scan")) client.last_scan = in.time("last scan");
  return client;
}
}  // namespace

SecureBytes encode_client_states(const ClientStates& states) {
  Writer out;
  // Each client's fixed part is three u64 counts, two option tags and a 12-byte time; that is the
  // 38 in the decoder's minimum client size.
  out.u64(states.size());
  for (const auto& [client_id, client] : states) {
    out.raw(client_id);
    out.u64(client.vault_keys.size());
    for (const auto& [vault_id, key] : client.vault_keys) {
      out.raw(vault_id);
      // Keys are read through the guarded buffer's callback and written with their length,
      // matching vault_key on decode.
      key.read([&](std::span<const std::uint8_t> k) { out.bytes(k); });
    }
    out.u64(client.vaults.size());
    for (const auto& [vault_id, vault] : client.vaults) {
      out.raw(vault_id);
      vault.key.read([&](std::span<const std::uint8_t> k) { out.bytes(k); });
      out.u64(vault.records.size());
      for (const auto& [record_id, record] : vault.records) {
        out.raw(record_id);
        out.raw(record.id);
        out.bytes(record.data);
        out.optional(record.revocation, [&](const SecureBytes& b) { out.bytes(b); });
        out.bytes(record.secret);
      }
    }
    out.u64(client.store.size());
    for (const auto& [key, record] : client.store) {
      out.bytes(key);
      out.bytes(record.value);
      out.optional(record.expiry, [&](const Timestamp& t) { out.time(t); });
    }
    out.optional(client.scan_interval, [&](const Timestamp& t) { out.time(t); });
    out.time(client.store_created_at);
    out.optional(client.last_scan, [&](const Timestamp& t) { out.time(t); });
  }
  return out.take();
}

std::expected<ClientStates, Error> decode_client_states(std::span<const std::uint8_t> bytes) {
  Reader in(bytes);
  ClientStates states;
  // The loop stops at the first failure, and the partly read client is then thrown away with the
  // error.
  for (auto n = in.count("client count", kIdBytes + 38); n > 0 && !in.failed(); --n) {
    Id24 id = in.id("client id");
    in.insert_unique(states, id, read_client(in), "client");
  }
  // All input must be used: bytes after the last client are an error, not ignored.
  if (!in.at_end())
    in.fail(fmt::format("{} trailing bytes after the client states", bytes.size() - in.offset()));
  if (in.failed()) return std::unexpected(*in.error());
  return states;
}

namespace {
constexpr std::size_t kTag = crypto_aead_xchacha20poly1305_ietf_ABYTES;
constexpr std::size_t kNonce = crypto_aead_xchacha20poly1305_ietf_NPUBBYTES;
static_assert(kTag + kNonce == kSealedBoxOverhead);

// The layout is [tag | nonce | ciphertext]. A fresh random nonce goes at kTag, the ciphertext
// after kSealedBoxOverhead, and the detached tag at offset 0. `associated` is authenticated but
// not stored, so the same id must be given to open the box.
SecureBytes seal_with(std::span<const std::uint8_t> key, const Id24& associated,
                      std::span<const std::uint8_t> plaintext) {
  ensure_sodium();
  // Keys come from vaults, whose keys are 32 bytes when made and when read back.
  if (key.size() != crypto_aead_xchacha20poly1305_ietf_KEYBYTES)
    fatal(fmt::format("a sealed box key of {} bytes", key.size()));
  SecureBytes box(kSealedBoxOverhead + plaintext.size());
  randombytes_buf(box.data() + kTag, kNonce);
  crypto_aead_xchacha20poly1305_ietf_encrypt_detached(
      box.data() + kSealedBoxOverhead, box.data(), nullptr, nonnull_data(plaintext),
      plaintext.size(), associated.data(), associated.size(), nullptr, box.data() + kTag,
      key.data());
  return box;
}

// Whether the box is one that a key of the right size can open into `size` bytes.
bool openable(std::span<const std::uint8_t> key, std::span<const std::uint8_t> box) {
  // Only sizes are checked here, not authenticity. It also runs ensure_sodium, and open_into is
  // only called after it.
  ensure_sodium();
  return key.size() == crypto_aead_xchacha20poly1305_ietf_KEYBYTES &&
         box.size() >= kSealedBoxOverhead;
}

// The ciphertext length is plain.size(), so callers size `plain` as box.size() -
// kSealedBoxOverhead. Opening fails on a wrong key, a different associated id or any changed byte.
bool open_into(std::span<const std::uint8_t> key, const Id24& associated,
               std::span<const std::uint8_t> box, std::span<std::uint8_t> plain) {
  std::uint8_t none = 0;  // an output address for an empty plaintext
  return crypto_aead_xchacha20poly1305_ietf_decrypt_detached(
             plain.empty() ? &none : plain.data(), nullptr, box.data() + kSealedBoxOverhead,
             plain.size(), box.data(), associated.data(), associated.size(), box.data() + kTag,
             key.data()) == 0;
}
}  // namespace

SecureBytes seal_box(std::span<const std::uint8_t> key, const Id24& associated,
                     std::span<const std::uint8_t> plaintext) {
  return seal_with(key, associated, plaintext);
}

SecureBytes seal_secret(const GuardedBytes& key, const Id24& associated,
                        std::span<const std::uint8_t> plaintext) {
  return key.read(
      [&](std::span<const std::uint8_t> k) { return seal_with(k, associated, plaintext); });
}

std::optional<SecureBytes> open_box(std::span<const std::uint8_t> key, const Id24& associated,
                                    std::span<const std::uint8_t> box) {
  if (!openable(key, box)) return std::nullopt;
  SecureBytes plain(box.size() - kSealedBoxOverhead);
  if (!open_into(key, associated, box, plain)) return std::nullopt;
  return plain;
}

std::optional<GuardedBytes> open_secret(const GuardedBytes& key, const Id24& associated,
                                        std::span<const std::uint8_t> box) {
  // The plaintext is decrypted straight into the guarded buffer, with no ordinary buffer in
  // between. Nothing is returned for a wrong key size, a box shorter than the overhead or a failed
  // check.
  return key.read([&](std::span<const std::uint8_t> k) -> std::optional<GuardedBytes> {
    if (!openable(k, box)) return std::nullopt;
    GuardedBytes plain(box.size() - kSealedBoxOverhead);
    const bool opened = plain.write(
        [&](std::span<std::uint8_t> out) { return open_into(k, associated, box, out); });
    if (!opened) return std::nullopt;
    return plain;
  });
}
}  // namespace dn::plugins::coffer

/*
 * Encrypts and decrypts data in the age v1 format with one scrypt passphrase stanza, using
 * libsodium for each primitive. age_encrypt draws a random file key, salt and payload nonce, and
 * wraps the file key under a scrypt-derived key. It then writes the header with an HMAC keyed by
 * an HKDF of the file key, and seals the plaintext in chunks under a second HKDF key. age_decrypt
 * goes the same way backwards: parse_header checks the fixed text form, scrypt unwraps the file
 * key, the header MAC is checked, and only then are chunks opened in counter order. Stack secrets
 * live in ScopedKey or are covered by WipeOnExit, so they are zeroed on each return path.
 */
#include "plugins/coffer/age.hpp"

#include <fmt/format.h>
#include <sodium.h>

#include <algorithm>
#include <array>
#include <string_view>

#include "framework/base/error.hpp"
#include "plugins/coffer/sodium_ready.hpp"

namespace dn::plugins::coffer {
namespace {
constexpr std::string_view kIntro = "age-encryption.org/";
constexpr const char* kBufferBadLength = "BufferBadLength";
constexpr const char* kBadAgeFormat = "BadAgeFormat";
constexpr std::string_view kVersionLine = "age-encryption.org/v1\n";
constexpr std::string_view kStanzaPrefix = "-> ";
constexpr std::string_view kMacPrefix = "--- ";
constexpr std::string_view kScryptLabel = "age-encryption.org/v1/scrypt";
constexpr std::size_t kFileKeyBytes = 16;
constexpr std::size_t kScryptSaltBytes = 16;
constexpr std::size_t kNonceBytes = 16;
constexpr std::size_t kTagBytes = crypto_aead_chacha20poly1305_ietf_ABYTES;
constexpr std::size_t kWrappedBytes = kFileKeyBytes + kTagBytes;
constexpr std::size_t kMacBytes = crypto_auth_hmacsha256_BYTES;
constexpr std::size_t kSaltChars = 22;     // 16 bytes, unpadded base64
constexpr std::size_t kWrappedChars = 43;  // 32 bytes, unpadded base64
constexpr std::size_t kMacChars = 43;

using Key32 = std::array<std::uint8_t, 32>;

// A 32-byte secret that is zeroed when it goes out of scope.
struct ScopedKey {
  Key32 bytes{};
  ScopedKey() = default;
  // Copying is deleted so the secret cannot be duplicated into an object whose destructor would
  // not wipe it.
  ScopedKey(const ScopedKey&) = delete;
  ScopedKey& operator=(const ScopedKey&) = delete;
  ~ScopedKey() { sodium_memzero(bytes.data(), bytes.size()); }
  std::uint8_t* data() { return bytes.data(); }
  const std::uint8_t* data() const { return bytes.data(); }
};

// Zeroes a buffer that is not its own when it goes out of scope.
struct WipeOnExit {
  // The guard must be declared after the buffer it covers, so that it is destroyed, and wipes,
  // while that buffer still exists.
  std::span<std::uint8_t> bytes;
  ~WipeOnExit() { sodium_memzero(bytes.data(), bytes.size()); }
};

std::span<const std::uint8_t> as_bytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Computes HMAC-SHA-256 of a followed by b under key, so callers can MAC a concatenation without
// building it; the state holds key material and is zeroed afterwards.
void hmac_sha256(std::span<const std::uint8_t> key, std::span<const std::uint8_t> a,
                 std::span<const std::uint8_t> b, std::uint8_t* out) {
  crypto_auth_hmacsha256_state state;
  crypto_auth_hmacsha256_init(&state, nonnull_data(key), key.size());
  crypto_auth_hmacsha256_update(&state, nonnull_data(a), a.size());
  crypto_auth_hmacsha256_update(&state, nonnull_data(b), b.size());
  crypto_auth_hmacsha256_final(&state, out);
  sodium_memzero(&state, sizeof state);
}

// HKDF-SHA-256 with one output block (32 bytes). An empty salt is the same
// HMAC key as the 32 zero bytes that HKDF prescribes for it.
void hkdf_sha256(std::span<const std::uint8_t> ikm, std::span<const std::uint8_t> salt,
                 std::string_view info, ScopedKey& out) {
  ScopedKey prk;
  // Extract step: the salt is the HMAC key and the input key material is the message.
  hmac_sha256(salt, ikm, {}, prk.data());
  static constexpr std::uint8_t kCounter = 1;
  // Expand step for one block: T(1) is HMAC(PRK, info followed by the byte 1), which is the whole
  // 32-byte output.
  hmac_sha256(prk.bytes, as_bytes(info), {&kCounter, 1}, out.data());
}

// scrypt's working memory for the work factor: 128 * r * N bytes.
std::uint64_t scrypt_memory(unsigned work_factor) { return std::uint64_t{1024} << work_factor; }

// False when scrypt fails, which with these parameters only happens when its
// memory cannot be had.
bool scrypt_key(std::span<const std::uint8_t> passphrase, std::span<const std::uint8_t> salt,
                unsigned work_factor, ScopedKey& out) {
  // The scrypt salt is the fixed label followed by the 16 random salt bytes.
  std::vector<std::uint8_t> full_salt(kScryptLabel.begin(), kScryptLabel.end());
  full_salt.insert(full_salt.end(), salt.begin(), salt.end());
  // N is 2 to the work factor, with r 8 and p 1. Factor 18 therefore needs 1024 << 18 = 268435456
  // bytes, the figure scrypt_memory reports.
  return crypto_pwhash_scryptsalsa208sha256_ll(
             nonnull_data(passphrase), passphrase.size(), full_salt.data(), full_salt.size(),
             std::uint64_t{1} << work_factor, 8, 1, out.data(), out.bytes.size()) == 0;
}

std::string base64(std::span<const std::uint8_t> bytes) {
  constexpr int variant = sodium_base64_VARIANT_ORIGINAL_NO_PADDING;
  // 16 bytes give 22 characters and 32 give 43, matching kSaltChars and kWrappedChars.
  std::string text(sodium_base64_ENCODED_LEN(bytes.size(), variant), '\0');
  sodium_bin2base64(text.data(), text.size(), bytes.data(), bytes.size(), variant);
  text.resize(text.size() - 1);  // the terminating zero
  return text;
}

// Decodes exactly `out.size()` bytes from exactly the text, canonical form only.
bool unbase64(std::string_view text, std::span<std::uint8_t> out) {
  std::size_t length = 0;
  const char* end = nullptr;
  if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &length, &end,
                        sodium_base64_VARIANT_ORIGINAL_NO_PADDING) != 0)
    return false;
  // The end-pointer check rejects text where decoding stopped before the last character, and the
  // length check rejects text that decodes to fewer bytes than out holds.
  return length == out.size() && end == text.data() + text.size();
}

std::array<std::uint8_t, 12> chunk_nonce(std::uint64_t counter, bool last) {
  std::array<std::uint8_t, 12> nonce{};  // 11-byte big-endian counter, then the last flag
  // Only the low 8 bytes of the counter are written, at indices 3 to 10, and indices 0 to 2 stay
  // zero; counter 258 gives nonce[9] = 1 and nonce[10] = 2.
  for (int i = 10; i >= 3; --i) {
    nonce[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(counter & 0xff);
    counter >>= 8;
  }
  // Because the final chunk is flagged, a file cut at a chunk boundary fails to authenticate: its
  // new last chunk was sealed with flag 0.
  nonce[11] = last ? 1 : 0;
  return nonce;
}

// Builds the error text for a payload shorter than a required field, naming both sizes.
std::string buffer_too_small(std::size_t provided, std::size_t required) {
  return fmt::format("BufferTooSmall {{ provided: {}, required: {} }}", provided, required);
}

// The header's fields after the fixed-form check.
struct Header {
  std::array<std::uint8_t, kScryptSaltBytes> salt{};
  // Lies between 1 and kAgeMaxWorkFactor once parse_header returns it.
  unsigned work_factor = 0;
  std::array<std::uint8_t, kWrappedBytes> wrapped{};
  std::array<std::uint8_t, kMacBytes> mac{};
  std::size_t mac_input = 0;  // bytes covered by the MAC: up to and including "---"
  std::size_t length = 0;     // the whole header with the MAC line's line feed
};

std::expected<Header, Error> parse_header(std::string_view text) {
  const std::string_view intro = text.substr(0, kIntro.size());
  // A text shorter than the intro is compared only with as much of the intro as it covers. So
  // "age" counts as a truncated file (BufferBadLength below), while "xyz" is UnknownFormat.
  if (intro != kIntro.substr(0, intro.size())) return std::unexpected("UnknownFormat");
  auto line_end = text.find('\n');
  if (intro.size() < kIntro.size() || line_end == std::string_view::npos)
    return std::unexpected(kBufferBadLength);
  // Only the exact v1 version line is read; any other first line is UnsupportedAgeVersion.
  if (text.substr(0, line_end + 1) != kVersionLine) return std::unexpected("UnsupportedAgeVersion");
  std::size_t pos = line_end + 1;

  // Reads the next line, without its line feed.
  auto next_line = [&](std::string_view& line) {
    auto end = text.find('\n', pos);
    // A line with no line feed counts as truncated, and each caller maps false to BufferBadLength.
    if (end == std::string_view::npos) return false;
    line = text.substr(pos, end - pos);
    pos = end + 1;
    return true;
  };

  Header header;
  std::string_view line;
  if (!next_line(line)) return std::unexpected(kBufferBadLength);
  if (!line.starts_with(kStanzaPrefix)) return std::unexpected(kBadAgeFormat);
  std::string_view args = line.substr(kStanzaPrefix.size());
  const auto type_end = args.find(' ');
  // The stanza type is checked before the form. A line of just "-> scrypt" passes here and fails
  // on the missing space below, while any other type is UnsupportedAgeRecipient.
  if (args.substr(0, type_end) != "scrypt") return std::unexpected("UnsupportedAgeRecipient");
  if (type_end == std::string_view::npos) return std::unexpected(kBadAgeFormat);
  args.remove_prefix(type_end + 1);
  const auto salt_end = args.find(' ');
  // This also catches a missing space, since npos never equals kSaltChars.
  if (salt_end != kSaltChars || !unbase64(args.substr(0, salt_end), header.salt))
    return std::unexpected(kBadAgeFormat);
  const std::string_view factor = args.substr(salt_end + 1);
  const bool digits =
      std::all_of(factor.begin(), factor.end(), [](char c) { return c >= '0' && c <= '9'; });
  // One or two digits with no leading zero bound the factor to 1 to 99 before the range check. The
  // accumulation below cannot overflow, and "0" or "07" are rejected.
  if (factor.empty() || factor.size() > 2 || !digits || factor[0] == '0')
    return std::unexpected(kBadAgeFormat);
  // Decimal accumulation, e.g. "17" gives 1 * 10 + 7 = 17.
  for (char c : factor) header.work_factor = header.work_factor * 10 + unsigned(c - '0');
  if (header.work_factor > kAgeMaxWorkFactor)
    return std::unexpected(fmt::format("WorkFactorTooBig {{ required: {}, allowed: {} }}",
                                       header.work_factor, kAgeMaxWorkFactor));

  if (!next_line(line)) return std::unexpected(kBufferBadLength);
  // 43 characters decode to the 16-byte file key plus its 16-byte tag.
  if (line.size() != kWrappedChars || !unbase64(line, header.wrapped))
    return std::unexpected(kBadAgeFormat);

  // Offset where the MAC line starts, taken before next_line moves pos past it.
  const std::size_t mac_line = pos;
  if (!next_line(line)) return std::unexpected(kBufferBadLength);
  if (!line.starts_with(kMacPrefix) || line.size() != kMacPrefix.size() + kMacChars ||
      !unbase64(line.substr(kMacPrefix.size()), header.mac))
    return std::unexpected(kBadAgeFormat);
  // The MAC covers the text through "---" but not the space and MAC after it. With the MAC line at
  // offset 100, bytes 0 to 102 are covered, matching what age_encrypt MACs before appending the
  // MAC.
  header.mac_input = mac_line + 3;
  header.length = pos;
  return header;
}
}  // namespace

std::optional<std::vector<std::uint8_t>> age_encrypt(std::span<const std::uint8_t> plaintext,
                                                     std::span<const std::uint8_t> passphrase,
                                                     unsigned work_factor) {
  ensure_sodium();
  // Out-of-range factors go to fatal instead of the nullopt return, which is kept for scrypt
  // failing.
  if (work_factor == 0 || work_factor > kAgeMaxWorkFactor)
    fatal(fmt::format("scrypt work factor {} out of range", work_factor));
  std::array<std::uint8_t, kFileKeyBytes> file_key;
  std::array<std::uint8_t, kScryptSaltBytes> salt;
  std::array<std::uint8_t, kNonceBytes> nonce;
  randombytes_buf(file_key.data(), file_key.size());
  randombytes_buf(salt.data(), salt.size());
  randombytes_buf(nonce.data(), nonce.size());
  // Declared after file_key so the key is wiped on each return, the scrypt failure included.
  const WipeOnExit wipe{file_key};

  ScopedKey wrap_key;
  if (!scrypt_key(passphrase, salt, work_factor, wrap_key)) return std::nullopt;
  std::array<std::uint8_t, kWrappedBytes> wrapped;
  const std::array<std::uint8_t, 12> zero_nonce{};
  // The zero nonce is used with a wrap key derived from this call's fresh random salt. The 32-byte
  // output is the 16-byte key followed by its tag.
  crypto_aead_chacha20poly1305_ietf_encrypt(wrapped.data(), nullptr, file_key.data(),
                                            file_key.size(), nullptr, 0, nullptr, zero_nonce.data(),
                                            wrap_key.data());

  std::string header(kVersionLine);
  // The header stops at "---" here, so the MAC is computed over exactly the bytes that
  // parse_header's mac_input marks.
  header += fmt::format("{}scrypt {} {}\n{}\n---", kStanzaPrefix, base64(salt), work_factor,
                        base64(wrapped));
  ScopedKey mac_key;
  // The MAC key is an HKDF of the file key with an empty salt and info "header", so whoever
  // unwraps the file key can check the header.
  hkdf_sha256(file_key, {}, "header", mac_key);
  std::array<std::uint8_t, kMacBytes> mac;
  hmac_sha256(mac_key.bytes, as_bytes(header), {}, mac.data());
  header += fmt::format(" {}\n", base64(mac));

  ScopedKey payload_key;
  // The payload nonce is the HKDF salt, giving a payload key distinct from the MAC key.
  hkdf_sha256(file_key, nonce, "payload", payload_key);
  // There is at least one chunk, so an empty plaintext still yields one tag-only chunk. A
  // plaintext of exactly two chunk sizes yields two full chunks, the second flagged last.
  const std::size_t chunks =
      std::max<std::size_t>(1, (plaintext.size() + kAgeChunkSize - 1) / kAgeChunkSize);
  std::vector<std::uint8_t> out(header.begin(), header.end());
  out.insert(out.end(), nonce.begin(), nonce.end());
  std::size_t pos = out.size();
  // Each chunk adds kTagBytes, so the buffer is sized once and chunks are sealed in place at pos.
  out.resize(pos + plaintext.size() + chunks * kTagBytes);
  for (std::size_t i = 0; i < chunks; ++i) {
    const std::size_t from = i * kAgeChunkSize;
    // Only the final chunk can be shorter than kAgeChunkSize.
    const std::size_t size = std::min(kAgeChunkSize, plaintext.size() - from);
    const auto chunk_iv = chunk_nonce(i, i + 1 == chunks);
    crypto_aead_chacha20poly1305_ietf_encrypt(
        out.data() + pos, nullptr, nonnull_data(plaintext.subspan(from, size)), size, nullptr, 0,
        nullptr, chunk_iv.data(), payload_key.data());
    pos += size + kTagBytes;
  }
  return out;
}

std::expected<SecureBytes, Error> age_decrypt(std::span<const std::uint8_t> file,
                                              std::span<const std::uint8_t> passphrase) {
  ensure_sodium();
  const std::string_view text(reinterpret_cast<const char*>(file.data()), file.size());
  auto header = parse_header(text);
  if (!header) return std::unexpected(header.error());

  ScopedKey wrap_key;
  std::array<std::uint8_t, kFileKeyBytes> file_key;
  const WipeOnExit wipe{file_key};
  const std::array<std::uint8_t, 12> zero_nonce{};
  // Unwrapping comes first because the file key needed for the header MAC exists only after it.
  if (!scrypt_key(passphrase, header->salt, header->work_factor, wrap_key))
    return std::unexpected(Error(
        ErrorKind::OutOfMemory,
        fmt::format("{} {{ required: {} }}", kAgeOutOfMemory, scrypt_memory(header->work_factor))));
  // A tag failure here is how a wrong passphrase shows up.
  if (crypto_aead_chacha20poly1305_ietf_decrypt(
          file_key.data(), nullptr, nullptr, header->wrapped.data(), header->wrapped.size(),
          nullptr, 0, zero_nonce.data(), wrap_key.data()) != 0)
    return std::unexpected("BadFileKey");

  ScopedKey mac_key;
  hkdf_sha256(file_key, {}, "header", mac_key);
  std::array<std::uint8_t, kMacBytes> mac;
  hmac_sha256(mac_key.bytes, file.first(header->mac_input), {}, mac.data());
  // sodium_memcmp compares in constant time. No payload byte is touched until the header MAC
  // matches.
  if (sodium_memcmp(mac.data(), header->mac.data(), mac.size()) != 0)
    return std::unexpected("BadHeaderMac");

  auto rest = file.subspan(header->length);
  // The whole payload nonce must follow the header; an empty rest yields "BufferTooSmall {
  // provided: 0, required: 16 }".
  if (rest.size() < kNonceBytes) return std::unexpected(buffer_too_small(rest.size(), kNonceBytes));
  ScopedKey payload_key;
  hkdf_sha256(file_key, rest.first(kNonceBytes), "payload", payload_key);
  rest = rest.subspan(kNonceBytes);

  constexpr std::size_t kFullChunk = kAgeChunkSize + kTagBytes;
  SecureBytes plain;
  // Plaintext is never longer than the remaining ciphertext, so this reservation is enough.
  plain.reserve(rest.size());
  for (std::uint64_t counter = 0;; ++counter) {
    if (rest.size() < kTagBytes) return std::unexpected(buffer_too_small(rest.size(), kTagBytes));
    // A remainder of at most one full chunk is read as the last chunk. This matches the encoder,
    // which leaves a full final chunk when the plaintext is an exact multiple of kAgeChunkSize.
    const bool last = rest.size() <= kFullChunk;
    const std::size_t size = last ? rest.size() : kFullChunk;
    // Only a payload that is empty as a whole ends in an empty chunk.
    if (last && size == kTagBytes && counter > 0) return std::unexpected("BadChunk");
    const auto chunk_iv = chunk_nonce(counter, last);
    const std::size_t at = plain.size();
    // Each chunk is opened straight into the end of plain, which first grows by that chunk's
    // plaintext size.
    plain.resize(at + size - kTagBytes);
    if (crypto_aead_chacha20poly1305_ietf_decrypt(plain.data() + at, nullptr, nullptr, rest.data(),
                                                  size, nullptr, 0, chunk_iv.data(),
                                                  payload_key.data()) != 0)
      return std::unexpected("BadChunk");
    rest = rest.subspan(size);
    if (last) break;
  }
  return plain;
}
}  // namespace dn::plugins::coffer

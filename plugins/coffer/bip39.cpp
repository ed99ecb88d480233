/*
 * Converts between BIP-39 entropy, mnemonic sentences and seeds. bip39_mnemonic appends the first
 * SHA-256 byte to the entropy and reads the result as 11-bit indexes into the embedded English
 * list. bip39_seed normalises both texts to NFKD, maps words back to indexes, rebuilds the entropy
 * and checks its checksum bits, then runs PBKDF2-HMAC-SHA-512. The list is loaded and checked once
 * on first use, and the intermediate entropy, indexes and digests sit in buffers zeroed when done.
 */
#include "plugins/coffer/bip39.hpp"

#include <fmt/format.h>
#include <openssl/evp.h>
#include <sodium.h>
#include <utf8proc.h>

#include <algorithm>
#include <array>
#include <limits>
#include <vector>

#include "framework/base/error.hpp"
#include "framework/base/fatal.hpp"

namespace dn {
namespace embedded {
extern const std::string_view bip39_english_words;
}  // namespace embedded

namespace plugins::coffer {
namespace {
constexpr int kRounds = 2048;
constexpr std::string_view kSaltPrefix = "mnemonic";
constexpr std::size_t kBitsPerWord = 11;

// The embedded list, one word a line, checked to be 2,048 sorted words.
std::array<std::string_view, kBip39Words> load_words() {
  // Lines are split on '\n', and a trailing newline ends the loop without adding an empty word.
  // The count is checked before each store, so an overlong list stops with fatal instead of
  // writing past the array. The list must be sorted because bip39_seed finds words with
  // lower_bound.
  std::array<std::string_view, kBip39Words> words;
  std::string_view rest = embedded::bip39_english_words;
  std::size_t n = 0;
  while (!rest.empty()) {
    const auto end = rest.find('\n');
    if (n == words.size()) fatal("the BIP-39 word list holds more than 2048 words");
    words[n++] = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
  }
  if (n != words.size() || !std::is_sorted(words.begin(), words.end()))
    fatal("the BIP-39 word list is not 2048 sorted words");
  return words;
}

// A run of `bits` bits from a byte buffer, most significant first.
unsigned bits_at(std::span<const std::uint8_t> bytes, std::size_t from, std::size_t bits) {
  // Bit i is in byte i / 8 at position 7 - i % 8, so with bytes {0xA0} bits 0..2 read 1, 0, 1 and
  // give 5.
  unsigned value = 0;
  for (std::size_t i = from; i < from + bits; ++i)
    value = (value << 1) | ((bytes[i / 8] >> (7 - i % 8)) & 1u);
  return value;
}

// Only the one bits are ORed in, so the target bits must start as zeros; Spelled's
// zero-initialised bytes provide that.
void set_bits(std::span<std::uint8_t> bytes, std::size_t from, std::size_t bits, unsigned value) {
  for (std::size_t i = 0; i < bits; ++i) {
    if ((value >> (bits - 1 - i)) & 1u) {
      const std::size_t at = from + i;
      bytes[at / 8] = static_cast<std::uint8_t>(bytes[at / 8] | (0x80u >> (at % 8)));
    }
  }
}

// Entropy and its first checksum byte, wiped when done.
struct Spelled {
  // 33 bytes fit the largest case: 24 words of 11 bits are 264 bits, which are 32 entropy bytes
  // plus an 8-bit checksum.
  std::array<std::uint8_t, 33> bytes{};
  ~Spelled() { sodium_memzero(bytes.data(), bytes.size()); }
};

std::uint8_t checksum_byte(std::span<const std::uint8_t> entropy) {
  std::array<std::uint8_t, crypto_hash_sha256_BYTES> digest{};
  crypto_hash_sha256(digest.data(), entropy.data(), entropy.size());
  const std::uint8_t first = digest[0];
  sodium_memzero(digest.data(), digest.size());
  return first;
}
}  // namespace

std::span<const std::string_view, kBip39Words> bip39_english() {
  // The list is loaded once, on the first call, and later calls return the same array.
  static const std::array<std::string_view, kBip39Words> words = load_words();
  return words;
}

std::expected<SecureBytes, Error> nfkd(std::span<const std::uint8_t> text) {
  constexpr auto kOptions =
      static_cast<utf8proc_option_t>(UTF8PROC_STABLE | UTF8PROC_COMPAT | UTF8PROC_DECOMPOSE);
  // This bounds the input so that the buffer of text.size() + 1 four-byte code points has a byte
  // size utf8proc_ssize_t can hold.
  if (text.size() > static_cast<std::size_t>(std::numeric_limits<utf8proc_ssize_t>::max() / 4))
    return std::unexpected(std::string("text too long"));
  // Code points land in our own buffer (zeroed when freed), which then
  // holds the UTF-8 form in place, so no copy is left in the library's memory.
  std::vector<utf8proc_int32_t, ZeroingAllocator<utf8proc_int32_t>> points(text.size() + 1);
  utf8proc_ssize_t count = 0;
  // utf8proc_decompose returns the count it needs even when the buffer is too small; the loop then
  // grows the buffer to that count plus one and tries again. One slot is always held back for the
  // closing zero of re-encoding. Example: a two-byte "é" gets 3 slots, decomposes into 2 code
  // points and stops at once.
  for (;;) {
    count =
        utf8proc_decompose(text.data(), static_cast<utf8proc_ssize_t>(text.size()), points.data(),
                           static_cast<utf8proc_ssize_t>(points.size() - 1), kOptions);
    if (count < 0) return std::unexpected(std::string(utf8proc_errmsg(count)));
    if (static_cast<std::size_t>(count) < points.size()) break;
    points.assign(static_cast<std::size_t>(count) + 1, 0);
  }
  // Re-encoding writes at most 4 bytes per code point and a closing zero.
  const utf8proc_ssize_t length = utf8proc_reencode(points.data(), count, kOptions);
  if (length < 0) return std::unexpected(std::string(utf8proc_errmsg(length)));
  const auto* utf8 = reinterpret_cast<const std::uint8_t*>(points.data());
  // The UTF-8 bytes now sit at the start of the code-point buffer and are copied out; the buffer
  // is zeroed when freed.
  return SecureBytes(utf8, utf8 + length);
}

SecureBytes bip39_mnemonic(std::span<const std::uint8_t> entropy) {
  if (entropy.size() < 16 || entropy.size() > 32 || entropy.size() % 4 != 0)
    fatal("BIP-39 entropy must be 16 to 32 bytes, a multiple of 4");
  Spelled spelled;
  std::copy(entropy.begin(), entropy.end(), spelled.bytes.begin());
  spelled.bytes[entropy.size()] = checksum_byte(entropy);
  // There is one checksum bit per 32 entropy bits and one word per 11 bits. So 16 bytes give 132 /
  // 11 = 12 words, and 32 bytes give 264 / 11 = 24. The last word takes its low bits from the
  // checksum byte, and the byte's unused low bits are never read.
  const std::size_t words = entropy.size() * 8 * 33 / 32 / kBitsPerWord;
  const auto list = bip39_english();
  SecureBytes mnemonic;
  mnemonic.reserve(words * 9);
  for (std::size_t i = 0; i < words; ++i) {
    if (i > 0) mnemonic.push_back(' ');
    const std::string_view word = list[bits_at(spelled.bytes, i * kBitsPerWord, kBitsPerWord)];
    mnemonic.insert(mnemonic.end(), word.begin(), word.end());
  }
  return mnemonic;
}

std::expected<GuardedBytes, Error> bip39_seed(std::span<const std::uint8_t> mnemonic,
                                              std::span<const std::uint8_t> passphrase) {
  auto sentence = nfkd(mnemonic);
  if (!sentence) return std::unexpected("invalid mnemonic: " + sentence.error().text);
  auto phrase = nfkd(passphrase);
  if (!phrase) return std::unexpected("invalid passphrase: " + phrase.error().text);

  // Words by their index in the list.
  const auto list = bip39_english();
  std::vector<unsigned, ZeroingAllocator<unsigned>> indices;
  const std::string_view text(reinterpret_cast<const char*>(sentence->data()), sentence->size());
  // The sentence is split on single spaces. A double, leading or trailing space yields an empty
  // word, which is not in the list and fails. The error gives only the word's position.
  for (std::size_t at = 0; at <= text.size();) {
    const std::size_t end = std::min(text.find(' ', at), text.size());
    const std::string_view word = text.substr(at, end - at);
    const auto found = std::lower_bound(list.begin(), list.end(), word);
    if (found == list.end() || *found != word)
      return std::unexpected(fmt::format(
          "invalid mnemonic: word {} is not in the English word list", indices.size() + 1));
    indices.push_back(static_cast<unsigned>(found - list.begin()));
    // Reading stops after the 25th word so a long text is not read in full; the check below then
    // reports "more than 24".
    if (indices.size() > 24) break;
    at = end + 1;
  }
  if (indices.size() < 12 || indices.size() > 24 || indices.size() % 3 != 0)
    return std::unexpected(fmt::format(
        "invalid mnemonic: {}{} words, expected 12, 15, 18, 21 or 24",
        indices.size() > 24 ? "more than " : "", std::min<std::size_t>(indices.size(), 24)));

  Spelled spelled;
  for (std::size_t i = 0; i < indices.size(); ++i)
    set_bits(spelled.bytes, i * kBitsPerWord, kBitsPerWord, indices[i]);
  // For 12 words, 132 bits hold 16 entropy bytes (132 * 32 / 33 / 8) and 4 checksum bits (132 /
  // 33); 24 words hold 32 bytes and 8 bits. The top checksum_bits of the entropy's first SHA-256
  // byte are compared with the bits right after the entropy.
  const std::size_t entropy_bytes = indices.size() * kBitsPerWord * 32 / 33 / 8;
  const std::size_t checksum_bits = indices.size() * kBitsPerWord / 33;
  const auto entropy = std::span<const std::uint8_t>(spelled.bytes).first(entropy_bytes);
  const unsigned expected = checksum_byte(entropy) >> (8 - checksum_bits);
  if (bits_at(spelled.bytes, entropy_bytes * 8, checksum_bits) != expected)
    return std::unexpected(std::string("invalid mnemonic: the checksum does not match"));

  // The salt is "mnemonic" followed by the NFKD passphrase. OpenSSL takes int lengths, hence the
  // size check.
  SecureBytes salt(kSaltPrefix.begin(), kSaltPrefix.end());
  salt.insert(salt.end(), phrase->begin(), phrase->end());
  if (salt.size() > static_cast<std::size_t>(std::numeric_limits<int>::max()))
    return std::unexpected(std::string("passphrase too long"));
  GuardedBytes seed(kBip39SeedBytes);
  // PBKDF2 writes the seed straight into the guarded buffer, and the callback's success decides
  // `made`.
  const bool made = seed.write([&](std::span<std::uint8_t> out) {
    return PKCS5_PBKDF2_HMAC(reinterpret_cast<const char*>(sentence->data()),
                             static_cast<int>(sentence->size()), salt.data(),
                             static_cast<int>(salt.size()), kRounds, EVP_sha512(),
                             static_cast<int>(out.size()), out.data()) == 1;
  });
  if (!made) return std::unexpected(std::string("PBKDF2 failed"));
  return seed;
}
}  // namespace plugins::coffer
}  // namespace dn

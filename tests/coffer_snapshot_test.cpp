// The secret store's snapshot file, layer by layer: the age encryption with
// one scrypt recipient, the LZ4 block, the encoded client states, and the
// file as written and read, with the failure of every layer.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sodium.h>
#include <stdlib.h>
#include <sys/resource.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "plugins/coffer/age.hpp"
#include "plugins/coffer/client_state.hpp"
#include "plugins/coffer/lz4_block.hpp"
#include "plugins/coffer/snapshot.hpp"
#include "tests/support/temp_folder.hpp"

namespace dn {
namespace {
namespace fs = std::filesystem;
namespace coffer = plugins::coffer;
using coffer::SecureBytes;
using Bytes = std::vector<std::uint8_t>;

// Work factor for files that only the reader sees: cheap, and accepted.
constexpr unsigned kCheap = 10;

Bytes bytes_of(std::string_view text) { return Bytes(text.begin(), text.end()); }
std::string text_of(std::span<const std::uint8_t> b) { return std::string(b.begin(), b.end()); }
SecureBytes secure(std::string_view text) { return SecureBytes(text.begin(), text.end()); }

// Byte i is (31*i + 7) mod 256, so i=0 gives 7 and i=9 gives 30; the bytes vary, so a chunk
// decrypted in the wrong place would not match.
Bytes pattern(std::size_t n) {
  Bytes out(n);
  for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<std::uint8_t>((i * 31 + 7) & 0xff);
  return out;
}

// A 24-byte identifier with every byte set to fill.
coffer::Id24 id(std::uint8_t fill) {
  coffer::Id24 out;
  out.fill(fill);
  return out;
}

// key[i] is seed + i mod 256, so different seeds give different keys with no random source
// involved.
std::array<std::uint8_t, 32> snapshot_key(std::uint8_t seed) {
  std::array<std::uint8_t, 32> key;
  for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(seed + i);
  return key;
}

// A file that cannot be opened reads as no bytes, which is why callers check for an empty result.
Bytes read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return bytes_of(out.str());
}

// Truncates first, so a shorter file does not keep the tail of an older one.
void write_file(const fs::path& path, std::span<const std::uint8_t> bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

// ---- age ----

TEST(CofferAge, RoundTripsAcrossChunkBoundaries) {
  const Bytes pass = bytes_of("pass");
  // Sizes sit on and around the chunk boundary, from empty input up to exactly two full chunks.
  for (std::size_t size : {std::size_t{0}, std::size_t{1}, coffer::kAgeChunkSize,
                           coffer::kAgeChunkSize + 1, 2 * coffer::kAgeChunkSize}) {
    SCOPED_TRACE(size);
    const Bytes plain = pattern(size);
    const Bytes file = coffer::age_encrypt(plain, pass, kCheap).value();
    // Empty input still has one chunk: 0 gives 1, 65537 gives 2, 131072 gives 2.
    const std::size_t chunks = std::max<std::size_t>(1, (size + 65535) / 65536);
    // 150-byte header, 16-byte nonce, the plaintext, and a 16-byte tag per chunk; for 65536 bytes
    // that is 150 + 16 + 65536 + 16 = 65718.
    EXPECT_EQ(file.size(), 150 + 16 + size + 16 * chunks);
    auto back = coffer::age_decrypt(file, pass);
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(Bytes(back->begin(), back->end()), plain);
  }
  // One-digit work factors make the header a byte shorter.
  EXPECT_EQ(coffer::age_encrypt({}, pass, 9)->size(), 149u + 16 + 16);
}

// A file made by an independent implementation of the format (passphrase
// entered as text, default work factor 18, two chunks).
TEST(CofferAge, ReadsAFileOfAnIndependentImplementation) {
  // The fixture comes from outside the build tree, found through DN_SOURCE_DIR.
  const Bytes file =
      read_file(fs::path(DN_SOURCE_DIR) / "tests/fixtures/coffer/scrypt-two-chunks.age");
  ASSERT_FALSE(file.empty());
  auto plain = coffer::age_decrypt(file, bytes_of("dunmar fixture passphrase"));
  ASSERT_TRUE(plain) << plain.error();
  EXPECT_EQ(Bytes(plain->begin(), plain->end()), pattern(65536 + 100));
  // A passphrase that differs in its last letter has to be reported as a wrong file key, not as a
  // damaged file.
  EXPECT_EQ(coffer::age_decrypt(file, bytes_of("dunmar fixture passphrasf")).error().text,
            "BadFileKey");
}

TEST(CofferAge, NamesEveryMalformedLayer) {
  const Bytes pass = bytes_of("pass");
  // 70000 bytes give two chunks: 65536 in the first and 4464 in the second.
  const Bytes good = coffer::age_encrypt(pattern(70000), pass, kCheap).value();
  const std::string text = text_of(good);
  // The MAC line is "\n--- " (5 bytes), 43 base64 digits and "\n", which makes 49 bytes from the
  // match to the end of the header.
  const std::size_t header = text.find("\n---") + 49;
  ASSERT_EQ(header, 150u);
  auto lines = [&] { return text.substr(0, header); };
  // Puts the original nonce and chunks after a changed header, so each case damages one layer
  // only.
  auto with_header = [&](std::string h) {
    Bytes out = bytes_of(h);
    out.insert(out.end(), good.begin() + static_cast<std::ptrdiff_t>(header), good.end());
    return out;
  };
  // Replaces the first match in the header, and flags a pattern that is missing instead of
  // building a case that tests nothing.
  auto replaced = [&](std::string_view from, std::string_view to) {
    std::string h = lines();
    const auto at = h.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return with_header(h.replace(at, from.size(), to));
  };
  // The salt is the 22 base64 digits after "scrypt ".
  const std::string salt = text.substr(text.find("scrypt ") + 7, 22);
  const std::size_t mac_at = text.find("--- ") + 4;
  std::string other_mac = lines();
  // The first MAC digit becomes another valid base64 digit, so parsing passes and only the MAC
  // check can fail.
  other_mac[mac_at] = other_mac[mac_at] == 'A' ? 'B' : 'A';
  Bytes flipped = good;
  // Header plus 16-byte nonce plus 100 lands inside the first chunk's ciphertext.
  flipped[header + 16 + 100] ^= 1;
  Bytes truncated(good.begin(), good.end() - 5);
  // After the nonce comes a full first chunk (65536 bytes plus a 16-byte tag), then only 10 bytes
  // of the second chunk, fewer than its tag needs.
  Bytes short_tail(good.begin(),
                   good.begin() + static_cast<std::ptrdiff_t>(header + 16 + 65552 + 10));

  // 24 is one above the allowed 23; "100" has three digits, "010" a leading zero and "1x" a
  // letter, and each of those is a format error; a second stanza and a missing space after "---"
  // are format errors as well.
  const std::vector<std::pair<Bytes, std::string>> cases = {
      {bytes_of("hello world, this is not encrypted at all"), "UnknownFormat"},
      {bytes_of("age-encr"), "BufferBadLength"},
      {replaced("/v1\n", "/v2\n"), "UnsupportedAgeVersion"},
      {replaced("-> scrypt", "-> X25519"), "UnsupportedAgeRecipient"},
      {replaced(" 10\n", " 24\n"), "WorkFactorTooBig { required: 24, allowed: 23 }"},
      {replaced(" 10\n", " 99\n"), "WorkFactorTooBig { required: 99, allowed: 23 }"},
      {replaced(" 10\n", " 100\n"), "BadAgeFormat"},
      {replaced(" 10\n", " 010\n"), "BadAgeFormat"},
      {replaced(" 10\n", " 1x\n"), "BadAgeFormat"},
      {replaced(salt, salt.substr(1)), "BadAgeFormat"},
      {replaced("\n---", "\n-> scrypt " + salt + " 10\nAAAA\n---"), "BadAgeFormat"},
      {replaced("--- ", "---"), "BadAgeFormat"},
      {with_header(other_mac), "BadHeaderMac"},
      {flipped, "BadChunk"},
      {truncated, "BadChunk"},
      {short_tail, "BufferTooSmall { provided: 10, required: 16 }"},
      {Bytes(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(header + 5)),
       "BufferTooSmall { provided: 5, required: 16 }"},
  };
  for (const auto& [file, name] : cases) {
    auto result = coffer::age_decrypt(file, pass);
    // The expected name goes with the assertion, so a failure shows which case broke.
    ASSERT_FALSE(result) << name;
    EXPECT_EQ(result.error().text, name);
  }
  EXPECT_EQ(coffer::age_decrypt(good, bytes_of("other")).error().text, "BadFileKey");
}

// ---- LZ4 block ----

TEST(CofferLz4, RoundTrips) {
  std::string repetitive;
  // Only 97 distinct fragments repeat, which gives the compressor long matches.
  for (int i = 0; i < 20000; ++i) repetitive += "record-" + std::to_string(i % 97) + ";";
  Bytes random(100000);
  randombytes_buf(random.data(), random.size());
  for (const Bytes& input : {Bytes{}, Bytes(8, 0), bytes_of(repetitive), random, pattern(300000)}) {
    // value() throws if compression fails, which ends the test with that error.
    const SecureBytes block = coffer::lz4_compress_block(input).value();
    auto back = coffer::lz4_decompress_block(block);
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(Bytes(back->begin(), back->end()), input);
  }
  // The repetitive text must shrink below a quarter of its size, so real compression is checked,
  // not only the round trip.
  EXPECT_LT(coffer::lz4_compress_block(bytes_of(repetitive))->size(), repetitive.size() / 4);
}

TEST(CofferLz4, DecodesOverlappingMatchesAndNamesMalformedBlocks) {
  // One literal, then a match of 7 at offset 1, then an empty last sequence.
  auto run = coffer::lz4_decompress_block(Bytes{0x13, 'a', 0x01, 0x00, 0x00});
  ASSERT_TRUE(run);
  EXPECT_EQ(text_of(*run), "aaaaaaaa");
  // Cases: nothing at all; 2 literals announced and 1 given; length 15 with no extension byte; a
  // one-byte offset; a match length of 15 with no extension byte; offset 2 with 1 byte written;
  // offset 0.
  const std::vector<std::pair<Bytes, std::string_view>> cases = {
      {{}, coffer::kLz4UnexpectedEnd},
      {{0x20, 'a'}, coffer::kLz4UnexpectedEnd},
      {{0xF0}, coffer::kLz4UnexpectedEnd},
      {{0x10, 'a', 0x01}, coffer::kLz4UnexpectedEnd},
      {{0x1F, 'a', 0x01, 0x00}, coffer::kLz4UnexpectedEnd},
      {{0x10, 'a', 0x02, 0x00, 0x00}, coffer::kLz4InvalidDuplicate},
      {{0x10, 'a', 0x00, 0x00, 0x00}, coffer::kLz4InvalidDuplicate},
  };
  for (const auto& [block, name] : cases) {
    auto result = coffer::lz4_decompress_block(block);
    ASSERT_FALSE(result) << ::testing::PrintToString(block);
    EXPECT_EQ(result.error().text, name);
  }
}

// ---- client states ----

coffer::ClientStates sample_states() {
  // One client with a vault, sealed records (one whose optional middle part is absent) and store
  // entries with a future expiry, a past expiry and none; the other client holds only its creation
  // time.
  coffer::ClientState full;
  full.vault_keys[id(1)] = SecureBytes(32, 0x11);
  coffer::VaultState vault;
  vault.key = SecureBytes(32, 0x11);
  vault.records[id(2)] = {id(3), SecureBytes(40, 0x21), std::nullopt, SecureBytes(72, 0x22)};
  vault.records[id(4)] = {id(5), SecureBytes(41, 0x31), SecureBytes(40, 0x32),
                          SecureBytes(40, 0x33)};
  full.vaults[id(1)] = std::move(vault);
  // Timestamps are seconds and nanoseconds; the expired entry must survive the round trip as well.
  full.store[secure("live")] = {secure("value"), coffer::Timestamp{4102444800, 5}};
  full.store[secure("expired")] = {secure("old"), coffer::Timestamp{1, 999999999}};
  full.store[secure("forever")] = {SecureBytes{}, std::nullopt};
  full.store_created_at = {1765000000, 123456789};
  coffer::ClientState empty;
  empty.store_created_at = {1765000001, 0};
  return {{id(0xA0), std::move(full)}, {id(0xB0), std::move(empty)}};
}

TEST(CofferClientStates, EncodesTheFixedLayout) {
  coffer::ClientState client;
  client.store[secure("k")] = {SecureBytes{1, 2}, coffer::Timestamp{5, 6}};
  client.store_created_at = {0x0102030405060708, 0x0A0B0C0D};
  const SecureBytes encoded = coffer::encode_client_states({{id(7), client}});
  // Counts and lengths are 8-byte little-endian numbers; an option is a tag byte, 1 for present
  // and 0 for absent, followed by its value.
  Bytes expected = {1, 0, 0, 0, 0, 0, 0, 0};             // one client
  expected.insert(expected.end(), 24, 7);                // its id
  expected.insert(expected.end(), 16, 0);                // no vault keys, no vaults
  const Bytes store = {1, 0, 0, 0, 0, 0, 0, 0,           // one store record
                       1, 0, 0, 0, 0, 0, 0, 0, 'k',      // key
                       2, 0, 0, 0, 0, 0, 0, 0, 1,    2,  // value
                       1, 5, 0, 0, 0, 0, 0, 0, 0,    6,    0,    0,    0,  // expiry present
                       0,                                                  // no scan interval
                       8, 7, 6, 5, 4, 3, 2, 1, 0x0D, 0x0C, 0x0B, 0x0A,     // created at
                       0};                                                 // no last scan
  expected.insert(expected.end(), store.begin(), store.end());
  EXPECT_EQ(Bytes(encoded.begin(), encoded.end()), expected);
  const SecureBytes none = coffer::encode_client_states({});
  // With no clients only the zero client count remains: eight zero bytes.
  EXPECT_EQ(Bytes(none.begin(), none.end()), Bytes(8, 0));
}

TEST(CofferClientStates, DecodesWhatItEncodesAndRefusesDamage) {
  const auto states = sample_states();
  const SecureBytes encoded = coffer::encode_client_states(states);
  auto back = coffer::decode_client_states(encoded);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, states);

  // Every cut falls inside some field.
  for (std::size_t n = 0; n < encoded.size(); ++n)
    ASSERT_FALSE(coffer::decode_client_states(std::span(encoded).first(n))) << n;
  Bytes longer(encoded.begin(), encoded.end());
  longer.push_back(0);
  EXPECT_THAT(coffer::decode_client_states(longer).error().text, ::testing::HasSubstr("trailing"));
  Bytes huge(encoded.begin(), encoded.end());
  // Byte 7 is the top byte of the little-endian client count, so the count becomes enormous.
  huge[7] = 0x7f;  // a client count no file can hold
  EXPECT_THAT(coffer::decode_client_states(huge).error().text,
              ::testing::HasSubstr("client count"));
  Bytes bad_tag(encoded.begin(), encoded.end());
  // 2 is neither of the two valid option tags.
  bad_tag[bad_tag.size() - 1] = 2;  // the last client's "last scan" option
  EXPECT_THAT(coffer::decode_client_states(bad_tag).error().text,
              ::testing::HasSubstr("option tag"));
}

// A vault key is 32 bytes wherever the file holds one; any other length
// would only fail later, when a record is sealed under it.
TEST(CofferClientStates, RefusesVaultKeysThatAreNot32Bytes) {
  auto with_vault_key = sample_states();
  // A 31-byte key in the client's key map and a 33-byte key on the vault itself must both be
  // refused.
  with_vault_key.begin()->second.vault_keys.begin()->second = SecureBytes(31, 1);
  auto with_vault = sample_states();
  with_vault.begin()->second.vaults.begin()->second.key = SecureBytes(33, 1);
  for (const auto& states : {with_vault_key, with_vault}) {
    auto decoded = coffer::decode_client_states(coffer::encode_client_states(states));
    ASSERT_FALSE(decoded);
    EXPECT_THAT(decoded.error().text,
                ::testing::MatchesRegex("vault key of 3[13] bytes at offset [0-9]+, expected 32"));
  }
}

TEST(CofferSealedBox, SealsUnderTheKeyAndIdentifier) {
  const SecureBytes key(32, 9);
  const SecureBytes box = coffer::seal_box(key, id(1), bytes_of("secret"));
  // Sealing adds 40 bytes, so "secret" (6 bytes) gives 46.
  ASSERT_EQ(box.size(), 40u + 6);
  auto plain = coffer::open_box(key, id(1), box);
  ASSERT_TRUE(plain);
  EXPECT_EQ(text_of(*plain), "secret");
  // The identifier takes part in sealing: the same key with id 2 cannot open a box sealed for id
  // 1.
  EXPECT_FALSE(coffer::open_box(key, id(2), box));
  EXPECT_FALSE(coffer::open_box(SecureBytes(32, 8), id(1), box));
  // 39 bytes are one short of the 40-byte overhead, so even an empty plaintext cannot be inside.
  EXPECT_FALSE(coffer::open_box(key, id(1), std::span(box).first(39)));
  SecureBytes tampered = box;
  tampered.back() ^= 1;
  EXPECT_FALSE(coffer::open_box(key, id(1), tampered));
  // Two seals of the same data differ, so each seal draws a new nonce.
  EXPECT_NE(coffer::seal_box(key, id(1), bytes_of("secret")), box);  // fresh nonce
  auto empty = coffer::open_box(key, id(1), coffer::seal_box(key, id(1), Bytes{}));
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
}

// ---- the snapshot file ----

class CofferSnapshot : public ::testing::Test {
 protected:
  // An empty path would mean the temporary folder was not made.
  void SetUp() override { ASSERT_FALSE(dir.empty()); }
  // A file holding `plaintext` in place of an LZ4 block, cheap to open.
  Bytes envelope(std::span<const std::uint8_t> plaintext,
                 std::array<std::uint8_t, 2> version = {3, 0}) {
    // The age layer is the file's real one, but the plaintext inside can be anything, which lets
    // single inner layers be damaged.
    const Bytes age = coffer::age_encrypt(plaintext, key, kCheap).value();
    // "PARTI" and two version bytes make a 7-byte prefix before the age file.
    Bytes file = bytes_of("PARTI");
    file.reserve(file.size() + version.size() + age.size());
    file.insert(file.end(), version.begin(), version.end());
    file.insert(file.end(), age.begin(), age.end());
    return file;
  }
  // Writes content to a file and reads it back expecting failure; a read that succeeded gives ""
  // after the failed expectation.
  std::string read_message(std::span<const std::uint8_t> content) {
    write_file(dir / "snap", content);
    auto result = coffer::read_snapshot((dir / "snap").string(), key);
    EXPECT_FALSE(result);
    return result ? std::string() : coffer::snapshot_message(result.error());
  }

  // Members are set up in declaration order, so temp exists before dir takes its path.
  test::TempFolder temp{"dn-snapshot"};
  fs::path dir = temp.path();
  std::array<std::uint8_t, 32> key = snapshot_key(1);
};

TEST_F(CofferSnapshot, SavesIntoNewFoldersAndReadsBack) {
  // Three folders that do not exist yet lie above the snapshot.
  const std::string path = (dir / "a/b/c/store.snapshot").string();
  const auto states = sample_states();
  ASSERT_TRUE(coffer::write_snapshot(path, key, states));
  EXPECT_TRUE(fs::is_directory(dir / "a/b/c"));
  auto back = coffer::read_snapshot(path, key);
  ASSERT_TRUE(back) << coffer::snapshot_message(back.error());
  EXPECT_EQ(*back, states);  // the expired store record included
  // Only the snapshot is left in its folder, so the save leaves no temporary file behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir / "a/b/c"), fs::directory_iterator()), 1);

  const auto other = snapshot_key(2);
  // A wrong key fails in the age layer, and the message nests its reason inside the outer wording.
  EXPECT_EQ(coffer::snapshot_message(coffer::read_snapshot(path, other).error()),
            "inner error occurred(invalid file failed to decode/decrypt age content BadFileKey)");
}

TEST_F(CofferSnapshot, EverySaveHasFreshRandomValuesAndAnEmptyStoreIsComplete) {
  const std::string path = (dir / "empty.snapshot").string();
  std::vector<Bytes> files;
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(coffer::write_snapshot(path, key, {}));
    files.push_back(read_file(path));
  }
  for (const Bytes& file : files) {
    // Envelope, 150-byte header, nonce, one final chunk of the 9-byte block.
    ASSERT_EQ(file.size(), 7u + 150 + 16 + 9 + 16);
    EXPECT_EQ(text_of(std::span(file).first(7)), std::string("PARTI\x03", 6) + '\0');
    // Saved files use work factor 19, not the cheap factor of the envelope helper.
    EXPECT_THAT(text_of(std::span(file).subspan(7, 150)),
                ::testing::MatchesRegex("age-encryption.org/v1\n-> scrypt [A-Za-z0-9+/]{22} 19\n"
                                        "[A-Za-z0-9+/]{43}\n--- [A-Za-z0-9+/]{43}\n"));
    auto plain = coffer::age_decrypt(std::span(file).subspan(7), key);
    ASSERT_TRUE(plain) << plain.error();
    auto encoded = coffer::lz4_decompress_block(*plain);
    ASSERT_TRUE(encoded);
    EXPECT_EQ(Bytes(encoded->begin(), encoded->end()), Bytes(8, 0));
  }
  // Salt, wrapped file key, MAC and nonce all differ.
  const auto a = text_of(files[0]), b = text_of(files[1]);
  // Offsets after the 7-byte prefix: "age-encryption.org/v1\n" and "-> scrypt " end at 32 where
  // the 22-digit salt starts; " 19\n" brings the wrapped key to 58; its 43 digits, a newline and
  // "--- " bring the MAC to 106; the nonce starts at 150.
  for (auto [from, size] : {std::pair{7 + 32, 22}, {7 + 58, 43}, {7 + 106, 43}, {7 + 150, 16}})
    EXPECT_NE(a.substr(from, size), b.substr(from, size)) << from;
}

TEST_F(CofferSnapshot, NamesEveryMalformedLayer) {
  // The smallest well-formed file: no clients, compressed, then wrapped, 198 bytes.
  const Bytes good = envelope(coffer::lz4_compress_block(coffer::encode_client_states({})).value());
  ASSERT_EQ(good.size(), 198u);
  const std::string not_snapshot = "inner error occurred(invalid file not a snapshot)";
  // 172 bytes stop one byte short of the nonce, and that is reported as not a snapshot, not as an
  // age error.
  EXPECT_EQ(read_message(std::span(good).first(172)), not_snapshot);
  Bytes magic = good;
  // Changing one letter of "PARTI" must be enough to refuse the file.
  magic[4] = 'X';
  EXPECT_EQ(read_message(magic), not_snapshot);
  EXPECT_EQ(
      read_message(envelope({}, {2, 0})),
      "inner error occurred(invalid file unsupported version: expected [3, 0], found [2, 0])");
  EXPECT_EQ(read_message(std::span(good).first(good.size() - 3)),
            "inner error occurred(invalid file failed to decode/decrypt age content BadChunk)");
  // Every LZ4 failure is reported as a corrupted file, under the same name the decompressor gives
  // it.
  EXPECT_EQ(read_message(envelope(Bytes{0x20, 'a'})),
            "inner error occurred(corrupted file: decompression failed: Unexpected End)");
  EXPECT_EQ(read_message(envelope(Bytes{0x10, 'a', 0x05, 0x00, 0x00})),
            "inner error occurred(corrupted file: decompression failed: Invalid Duplicate)");
  // Nine zero bytes decompress fine but are one byte longer than an empty state, so the state
  // decoding fails.
  EXPECT_THAT(read_message(envelope(coffer::lz4_compress_block(Bytes(9, 0)).value())),
              ::testing::StartsWith("inner error occurred(corrupted file: "));

  auto missing = coffer::read_snapshot((dir / "nothing").string(), key);
  ASSERT_FALSE(missing);
  EXPECT_EQ(coffer::snapshot_message(missing.error()),
            "inner error occurred(I/O error: No such file or directory (os error 2))");
  // A zero byte in the path would otherwise cut it short and name another file.
  write_file(dir / "cut", good);
  // The path carries a NUL byte with more text after it.
  const std::string nul_path = (dir / "cut").string() + std::string("\0suffix", 7);
  const std::string nul_text =
      "inner error occurred(I/O error: file name contained an unexpected NUL byte)";
  EXPECT_EQ(coffer::snapshot_message(coffer::read_snapshot(nul_path, key).error()), nul_text);
  EXPECT_EQ(coffer::snapshot_message(coffer::write_snapshot(nul_path, key, {}).error()), nul_text);
  // The refused write has left the file named by the part before the NUL as it was.
  EXPECT_EQ(read_file(dir / "cut"), good);

  // open_snapshot works on bytes already read, and its error text lacks the outer "inner error
  // occurred" wording.
  auto other_password = coffer::open_snapshot(good, snapshot_key(2));
  ASSERT_FALSE(other_password);
  EXPECT_EQ(other_password.error().text,
            "invalid file failed to decode/decrypt age content BadFileKey");
}

// A file whose work factor asks for more memory than the process may have
// is a memory failure, not a wrong password. The child process that tries
// it gets an address-space limit below the 2 GiB that work factor 21 needs.
TEST_F(CofferSnapshot, ScryptWithoutItsMemoryIsNoWrongPassword) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizers reserve more address space than the limit";
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
  GTEST_SKIP() << "the sanitizers reserve more address space than the limit";
#endif
#endif
  Bytes file = envelope(coffer::lz4_compress_block(Bytes(8, 0)).value());
  const std::string text = text_of(file);
  // The envelope writes work factor 10; its two digits are overwritten with "21", so the header
  // keeps its length.
  const std::size_t factor = text.find(" 10\n");
  ASSERT_NE(factor, std::string::npos);
  file[factor + 1] = '2';
  file[factor + 2] = '1';
  const auto open_limited = [&] {
    // The 1 GiB address-space limit is set in the death test's child, so the test process itself
    // keeps its memory.
    const rlim_t bytes = rlim_t{1} << 30;
    const rlimit limit{bytes, bytes};
    ::setrlimit(RLIMIT_AS, &limit);
    auto result = coffer::open_snapshot(file, key);
    std::fprintf(stderr, "%s",
                 result ? "opened" : coffer::snapshot_message(result.error()).c_str());
    // The child always exits with 0; only the text on stderr tells the outcomes apart.
    std::exit(0);
  };
  // Work factor 21 means 2^21 blocks of 1024 bytes, 2147483648 in all, which the message must give
  // as the memory that was required.
  EXPECT_EXIT(open_limited(), ::testing::ExitedWithCode(0),
              "^failed to allocate memory \\(the key derivation of the file: OutOfMemory \\{ "
              "required: 2147483648 \\}\\)$");
}

TEST_F(CofferSnapshot, AFailedMoveRemovesTheTemporaryFileAndKeepsWhatWasThere) {
  // A folder with content cannot be replaced by the new file.
  fs::create_directories(dir / "taken/inside");
  // Only the final replace can fail here, because the folder "taken" is not empty.
  auto result = coffer::write_snapshot((dir / "taken").string(), key, {});
  ASSERT_FALSE(result);
  EXPECT_EQ(coffer::snapshot_message(result.error()),
            "inner error occurred(I/O error: Is a directory (os error 21))");
  EXPECT_TRUE(fs::is_directory(dir / "taken/inside"));
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename());
  // Only "taken" is left, so the temporary file written for the move was removed.
  EXPECT_THAT(names, ::testing::ElementsAre("taken"));
}

TEST_F(CofferSnapshot, FolderFailuresBeforeWriting) {
  write_file(dir / "plain", bytes_of("x"));
  const std::string cannot = "snapshot file is missing (Could not create snapshot file)";
  const std::string no_parent =
      "snapshot file is missing (Parent directory of snapshot file does not exist)";
  // A regular file where a folder should be cannot be used as a parent, however deep the path; an
  // empty path has no parent.
  for (auto [path, message] : std::vector<std::pair<std::string, std::string>>{
           {(dir / "plain/store").string(), cannot},
           {(dir / "plain/deeper/store").string(), cannot},
           {"", no_parent}}) {
    auto result = coffer::prepare_snapshot_folder(path);
    ASSERT_FALSE(result) << path;
    EXPECT_EQ(coffer::snapshot_message(result.error()), message) << path;
  }
  // Something existing at the path, even a folder, needs no parent; a
  // dangling link counts as nothing there.
  EXPECT_TRUE(coffer::prepare_snapshot_folder(dir.string()));
  // A bare relative name uses the current folder and creates nothing.
  EXPECT_TRUE(coffer::prepare_snapshot_folder("relative-name-only"));
  EXPECT_FALSE(fs::exists("relative-name-only"));
  fs::create_symlink(dir / "x/y/target", dir / "link");
  // The link's target folders are not made, because the link's own parent exists.
  ASSERT_TRUE(coffer::prepare_snapshot_folder((dir / "link").string()));
  EXPECT_FALSE(fs::exists(dir / "x/y"));  // the link's own parent exists already
  // Repeated separators are treated as single ones when the folders are made.
  ASSERT_TRUE(coffer::prepare_snapshot_folder((dir / "m//n///store").string()));
  EXPECT_TRUE(fs::is_directory(dir / "m/n"));
}
}  // namespace
}  // namespace dn

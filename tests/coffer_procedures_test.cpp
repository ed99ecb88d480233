// The key procedures of the secret store against published vectors: SLIP-10
// over Ed25519, BIP-39 with the English list, RFC 8032 Ed25519 and RFC 7748
// X25519; the request reader's refusals and the procedures' own failures.
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sodium.h>

#include <set>
#include <string>
#include <vector>

#include "plugins/coffer/arguments.hpp"
#include "plugins/coffer/bip39.hpp"
#include "plugins/coffer/store.hpp"
#include "tests/coffer_fixture.hpp"

namespace dn {
namespace {
namespace coffer = plugins::coffer;
using ::testing::StartsWith;

// The top bit of a 32-bit index marks a hardened SLIP-10 child: 0 + H is 0x80000000, and
// 1000000000 + H is hardened child 1000000000.
constexpr std::uint32_t H = 0x80000000u;

// Reads two hex digits per byte, so "0a1f" gives {10, 31}; an odd trailing digit is dropped
// because size/2 rounds down, and std::stoul throws on anything that is not hex.
std::vector<std::uint8_t> unhex(std::string_view hex) {
  std::vector<std::uint8_t> out(hex.size() / 2);
  for (std::size_t i = 0; i < out.size(); ++i)
    out[i] = static_cast<std::uint8_t>(std::stoul(std::string(hex.substr(2 * i, 2)), nullptr, 16));
  return out;
}
// Two lowercase digits per byte, which matches the lowercase spelling of the vectors it is
// compared with.
std::string hex(std::span<const std::uint8_t> bytes) {
  std::string out;
  for (std::uint8_t b : bytes) out += fmt::format("{:02x}", b);
  return out;
}
// A view over the text rather than a copy, so it is only valid while the text lives.
std::span<const std::uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// The JSON shape of a Generic record location: a vault name and a record name inside a typed
// payload.
Json generic(std::string vault, std::string record) {
  return {{"type", "Generic"}, {"payload", {{"vault", vault}, {"record", record}}}};
}
// A Counter location names a vault and a number in place of a record name.
Json counter(std::string vault, std::uint64_t n) {
  return {{"type", "Counter"}, {"payload", {{"vault", vault}, {"counter", n}}}};
}
Json procedure(std::string type, Json payload) {
  return {{"type", type}, {"payload", std::move(payload)}};
}
// source must be "Seed" or "Key" (any other value is refused as an argument error); input is
// placed under that type as the payload.
Json derive(std::vector<std::uint32_t> chain, std::string source, Json input, Json output) {
  return procedure(
      "SLIP10Derive",
      {{"chain", chain}, {"input", {{"type", source}, {"payload", input}}}, {"output", output}});
}
Json public_key(std::string type, Json key) {
  return procedure("PublicKey", {{"type", type}, {"privateKey", key}});
}
Json sign(Json key, std::string msg) {
  return procedure("Ed25519Sign", {{"privateKey", key}, {"msg", msg}});
}

// The chain code that SLIP-10 gives a seed's master key.
std::string master_chain_code(std::span<const std::uint8_t> seed) {
  std::array<std::uint8_t, 64> mac{};
  crypto_auth_hmacsha512_state state;
  // The HMAC key is the 12 bytes of "ed25519 seed", given with an explicit length so that the
  // literal's terminating zero is left out.
  crypto_auth_hmacsha512_init(&state, bytes_of("ed25519 seed").data(), 12);
  crypto_auth_hmacsha512_update(&state, seed.data(), seed.size());
  crypto_auth_hmacsha512_final(&state, mac.data());
  // SLIP-10 splits the 64-byte HMAC into the master private key (first half) and the chain code
  // (second half); only the second half comes back, in hex.
  return hex(std::span(mac).subspan(32));
}

class CofferProcedures : public test::CofferTest {
 protected:
  // Every test starts with the store opened under "pw" and one client "c", which is the client
  // every run and insert goes to.
  void SetUp() override {
    test::CofferTest::SetUp();
    ASSERT_GE(sodium_init(), 0);
    ASSERT_EQ(open("pw"), "null");
    ASSERT_EQ(client("create_client", "c"), "null");
  }
  // The answer's bytes in hexadecimal, or the error text.
  std::string run(Json request) {
    auto answer = call("execute_procedure",
                       {{"snapshotPath", snapshot}, {"client", "c"}, {"procedure", request}});
    // An error answer is returned as it is, so tests can compare the whole message.
    if (answer.starts_with("error: ")) return answer;
    return hex(Json::parse(answer).get<std::vector<std::uint8_t>>());
  }
  // The secret is sent as a JSON array of bytes, decoded from the hex here.
  void insert(std::string vault, std::string record, std::string_view hex_secret) {
    ASSERT_EQ(call("save_secret", {{"snapshotPath", snapshot},
                                   {"client", "c"},
                                   {"vault", vault},
                                   {"recordPath", record},
                                   {"secret", unhex(hex_secret)}}),
              "null");
  }
};

// index includes the hardened bit H; the two strings are the published hex values for that step.
struct Step {
  std::uint32_t index;
  const char* chain_code;
  const char* public_key;  // without the leading 00
};
struct Slip10Vector {
  const char* seed;
  Step master;
  std::vector<Step> children;
};

// Two seeds; each one's children are listed in path order, so pushing their indexes one by one
// builds each published path.
const Slip10Vector kSlip10[] = {
    {"000102030405060708090a0b0c0d0e0f",
     {0, "90046a93de5380a72b5e45010748567d5ea02bbf6522f979e05c0d8d8ca9fffb",
      "a4b2856bfec510abab89753fac1ac0e1112364e7d250545963f135f2a33188ed"},
     {{0 + H, "8b59aa11380b624e81507a27fedda59fea6d0b779a778918a2fd3590e16e9c69",
       "8c8a13df77a28f3445213a0f432fde644acaa215fc72dcdf300d5efaa85d350c"},
      {1 + H, "a320425f77d1b5c2505a6b1b27382b37368ee640e3557c315416801243552f14",
       "1932a5270f335bed617d5b935c80aedb1a35bd9fc1e31acafd5372c30f5c1187"},
      {2 + H, "2e69929e00b5ab250f49c3fb1c12f252de4fed2c1db88387094a0f8c4c9ccd6c",
       "ae98736566d30ed0e9d2f4486a64bc95740d89c7db33f52121f8ea8f76ff0fc1"},
      {2 + H, "8f6d87f93d750e0efccda017d662a1b31a266e4a6f5993b15f5c1f07f74dd5cc",
       "8abae2d66361c879b900d204ad2cc4984fa2aa344dd7ddc46007329ac76c429c"},
      {1000000000 + H, "68789923a0cac2cd5a29172a475fe9e0fb14cd6adb5ad98a3fa70333e7afa230",
       "3c24da049451555d51a7014a37337aa4e12d41e485abccfa46b47dfb2af54b7a"}}},
    {"fffcf9f6f3f0edeae7e4e1dedbd8d5d2cfccc9c6c3c0bdbab7b4b1aeaba8a5a29f9c999693908d8a8784817e7b"
     "7875726f6c696663605d5a5754514e4b484542",
     {0, "ef70a74db9c3a5af931b5fe73ed8e1a53464133654fd55e7a66f8570b8e33c3b",
      "8fe9693f8fa62a4305a140b9764c5ee01e455963744fe18204b4fb948249308a"},
     {{0 + H, "0b78a3226f915c082bf118f83618a618ab6dec793752624cbeb622acb562862d",
       "86fab68dcb57aa196c77c5f264f215a112c22a912c10d123b0d03c3c28ef1037"},
      {2147483647 + H, "138f0b2551bcafeca6ff2aa88ba8ed0ed8de070841f0c4ef0165df8181eaad7f",
       "5ba3b9ac6e90e83effcd25ac4e58a1365a9e35a3d3ae5eb07b9e4d90bcf7506d"},
      {1 + H, "73bd9fff1cfbde33a1b846c27085f711c0fe2d66fd32e139d3ebc28e5a4a6b90",
       "2e66aa57069c86cc18249aecf5cb5a9cebbfd6fadeab056254763874a9352b45"},
      {2147483646 + H, "0902fe8a29f9140480a00ef244bd183e8a13288e4412d8389d140aac1794825a",
       "e33c0f7d81d843c572275f287498e8d408654fdf0d1e065b84e2e6f157aab09b"},
      {2 + H, "5d70af781f3a37b829f0d060924d5e960bdc02e85423494afc0b1a41bbe196d4",
       "47150c75db263559a70d5778bf36abbab30fb061ad69f69ece61a72b0cfa4fc0"}}},
};

// Along each chain: the whole path from the seed, and one more step from the
// key stored for the step before; both give the vector's chain code, and
// the stored key gives its public key.
TEST_F(CofferProcedures, Slip10DerivationFollowsThePublishedChains) {
  for (const auto& vector : kSlip10) {
    SCOPED_TRACE(vector.seed);
    // The seed's own hex text doubles as its record name in vault "seeds".
    insert("seeds", vector.seed, vector.seed);
    const Json seed = generic("seeds", vector.seed);
    std::vector<std::uint32_t> chain;
    // An empty chain derives the master key; what SLIP10Derive answers is the new key's chain
    // code.
    EXPECT_EQ(run(derive(chain, "Seed", seed, generic("keys", "m"))), vector.master.chain_code);
    // The key type is written "ed25519" here and "Ed25519" below, so both spellings have to be
    // accepted.
    EXPECT_EQ(run(public_key("ed25519", generic("keys", "m"))), vector.master.public_key);
    std::string parent = "m";
    for (const auto& step : vector.children) {
      chain.push_back(step.index);
      // Clearing the hardened bit gives the printed index, so a path reads like
      // "m/0H/1H/1000000000H".
      const std::string name = parent + "/" + std::to_string(step.index - H) + "H";
      SCOPED_TRACE(name);
      EXPECT_EQ(run(derive(chain, "Seed", seed, generic("keys", name))), step.chain_code);
      EXPECT_EQ(run(public_key("Ed25519", generic("keys", name))), step.public_key);
      // One hardened step from the parent's stored extended key ("Key" input) must land on the
      // chain code of the whole path derived from the seed.
      EXPECT_EQ(run(derive({step.index}, "Key", generic("keys", parent), generic("step", name))),
                step.chain_code);
      EXPECT_EQ(run(public_key("ed25519", generic("step", name))), step.public_key);
      // The key stored at this step becomes the parent of the next one-step derivation.
      parent = name;
    }
  }
}

struct Bip39Vector {
  const char* entropy;
  const char* mnemonic;
  const char* seed;
};
// The English vectors of the standard, all with the passphrase "TREZOR".
const Bip39Vector kBip39[] = {
    {"00000000000000000000000000000000",
     "abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon "
     "about",
     "c55257c360c07c72029aebc1b53c05ed0362ada38ead3e3e9efa3708e53495531f09a6987599d18264c1e1c92f2cf"
     "141630c7a3c4ab7c81b2f001698e7463b04"},
    {"7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f",
     "legal winner thank year wave sausage worth useful legal winner thank yellow",
     "2e8905819b8723fe2c1d161860e5ee1830318dbf49a83bd451cfb8440c28bd6fa457fe1296106559a3c80937a1c10"
     "69be3a3a5bd381ee6260e8d9739fce1f607"},
    {"80808080808080808080808080808080",
     "letter advice cage absurd amount doctor acoustic avoid letter advice cage above",
     "d71de856f81a8acc65e6fc851a38d4d7ec216fd0796d0a6827a3ad6ed5511a30fa280f12eb2e47ed2ac03b5c462a0"
     "358d18d69fe4f985ec81778c1b370b652a8"},
    {"ffffffffffffffffffffffffffffffff", "zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo wrong",
     "ac27495480225222079d7be181583751e86f571027b0497b5b5d11218e0a8a13332572917f0f8e5a589620c6f15b1"
     "1c61dee327651a14c34e18231052e48c069"},
    {"9e885d952ad362caeb4efe34a8e91bd2",
     "ozone drill grab fiber curtain grace pudding thank cruise elder eight picnic",
     "274ddc525802f7c828d8ef7ddbcdc5304e87ac3535913611fbbfa986d0c9e5476c91689f9c8a54fd55bd38606aa6a"
     "8595ad213d4c9c9f9aca3fb217069a41028"},
    {"0000000000000000000000000000000000000000000000000000000000000000",
     "abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon "
     "abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon "
     "abandon art",
     "bda85446c68413707090a52022edd26a1c9462295029f2e60cd7c4f2bbd3097170af7a4d73245cafa9c3cca8d561a"
     "7c3de6f5d4a10be8ed2a5e608d68f92fcc8"},
    {"7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f",
     "legal winner thank year wave sausage worth useful legal winner thank year wave sausage "
     "worth useful legal winner thank year wave sausage worth title",
     "bc09fca1804f7e69da93c2f2028eb238c227f2e9dda30cd63699232578480a4021b146ad717fbb7e451ce9eb835f4"
     "3620bf5c514db0f8add49f5d121449d3e87"},
    {"ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff",
     "zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo "
     "vote",
     "dd48c104698c30cfe2b6142103248622fb7bb0ff692eebb00089b32d22484e1613912f0a5b694407be899ffd31ed3"
     "992c456cdf60f5d4564b8ba3f05a69890ad"},
};

// The seed never comes back, so each is checked through the chain code of
// its SLIP-10 master key.
TEST_F(CofferProcedures, Bip39RecoverStoresTheStandardSeeds) {
  for (const auto& vector : kBip39) {
    SCOPED_TRACE(vector.mnemonic);
    const auto seed = unhex(vector.seed);
    // The mnemonic made from the entropy must equal the published text byte for byte, single
    // spaces included.
    EXPECT_EQ(
        coffer::bip39_mnemonic(unhex(vector.entropy)),
        coffer::SecureBytes(bytes_of(vector.mnemonic).begin(), bytes_of(vector.mnemonic).end()));
    // Recovering stores the seed and answers no bytes, which run turns into "".
    EXPECT_EQ(run(procedure("BIP39Recover", {{"mnemonic", vector.mnemonic},
                                             {"passphrase", "TREZOR"},
                                             {"output", generic("bip39", vector.mnemonic)}})),
              "");
    // The stored seed is checked by deriving its master key and comparing the chain code with one
    // computed here from the published seed.
    EXPECT_EQ(run(derive({}, "Seed", generic("bip39", vector.mnemonic), generic("m", "m"))),
              master_chain_code(seed));
  }
}

// Both texts are normalised to NFKD: ideographic spaces become spaces, and
// a composed letter equals its decomposed spelling. No passphrase is the
// empty passphrase.
TEST_F(CofferProcedures, Bip39NormalisesMnemonicAndPassphrase) {
  std::string spaced = kBip39[0].mnemonic;
  // Each ASCII space becomes the three bytes of U+3000; the replacement holds no ASCII space, so
  // the loop ends once all are replaced.
  for (std::size_t at; (at = spaced.find(' ')) != std::string::npos;)
    spaced.replace(at, 1, "\xE3\x80\x80");  // U+3000
  // Recovers into vault "n" under the given record and answers the master chain code of the seed
  // that was stored there.
  const auto recover = [&](Json payload, std::string record) {
    payload["output"] = generic("n", record);
    EXPECT_EQ(run(procedure("BIP39Recover", payload)), "");
    return run(derive({}, "Seed", generic("n", record), generic("m", record)));
  };
  // The widened mnemonic must give the published seed, so the separators are normalised before the
  // words are split.
  EXPECT_EQ(recover({{"mnemonic", spaced}, {"passphrase", "TREZOR"}}, "wide"),
            master_chain_code(unhex(kBip39[0].seed)));
  // é written as one code point and as e plus a combining accent must give the same seed.
  EXPECT_EQ(recover({{"mnemonic", kBip39[0].mnemonic}, {"passphrase", "caf\xC3\xA9"}}, "composed"),
            recover({{"mnemonic", kBip39[0].mnemonic}, {"passphrase", "cafe\xCC\x81"}}, "split"));
  EXPECT_EQ(recover({{"mnemonic", kBip39[0].mnemonic}}, "absent"),
            recover({{"mnemonic", kBip39[0].mnemonic}, {"passphrase", ""}}, "empty"));
  // Leaving the passphrase out has to differ from "TREZOR", which shows that the passphrase takes
  // part in the seed.
  EXPECT_NE(recover({{"mnemonic", kBip39[0].mnemonic}}, "none"),
            recover({{"mnemonic", kBip39[0].mnemonic}, {"passphrase", "TREZOR"}}, "trezor"));
}

TEST_F(CofferProcedures, Bip39RefusesMnemonicsThatAreNotValid) {
  const std::string prefix = "error: procedure: fatal procedure error invalid mnemonic: ";
  // Eleven words, each followed by a space; appending one more word gives a twelve-word mnemonic.
  const std::string twelve =
      "abandon abandon abandon abandon abandon abandon abandon abandon "
      "abandon abandon abandon ";
  // Word positions count from 1 and the mnemonic is split at every single space: a double space
  // yields an empty word 2, a trailing space an empty word 13, and "" one empty word 1. "About"
  // shows that matching is case-sensitive.
  const std::pair<std::string, std::string> cases[] = {
      {twelve + "abandon", "the checksum does not match"},
      {twelve + "zebraa", "word 12 is not in the English word list"},
      {twelve + "About", "word 12 is not in the English word list"},
      {"abandon  abandon", "word 2 is not in the English word list"},
      {twelve + "about ", "word 13 is not in the English word list"},
      {"", "word 1 is not in the English word list"},
      {"zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo", "11 words, expected 12, 15, 18, 21 or 24"},
  };
  for (const auto& [mnemonic, reason] : cases) {
    EXPECT_EQ(
        run(procedure("BIP39Recover", {{"mnemonic", mnemonic}, {"output", generic("v", "r")}})),
        prefix + reason)
        << mnemonic;
  }
  // None of the refused recoveries created vault "v", so a failed recovery stores nothing.
  EXPECT_THAT(run(derive({}, "Seed", generic("v", "r"), generic("v", "k"))),
              StartsWith("error: procedure: fatal procedure error no vault"));
}

// The mnemonic that comes back recovers the seed that was stored.
TEST_F(CofferProcedures, Bip39GenerateAnswersTheMnemonicOfTheStoredSeed) {
  // BIP39Generate answers the mnemonic's text as bytes, which run turns into hex and the next
  // lines turn back into text.
  const std::string made =
      run(procedure("BIP39Generate", {{"passphrase", "pass"}, {"output", generic("g", "made")}}));
  ASSERT_THAT(made, ::testing::Not(StartsWith("error")));
  const auto bytes = unhex(made);
  const std::string mnemonic(bytes.begin(), bytes.end());
  std::vector<std::string> words;
  // Splits at single spaces; with "a b", at 0 gives "a" and ends at 1, at 2 gives "b" and ends at
  // 3, and at 4 passes the size so the loop stops.
  for (std::size_t at = 0; at <= mnemonic.size();) {
    const std::size_t end = std::min(mnemonic.find(' ', at), mnemonic.size());
    words.emplace_back(mnemonic.substr(at, end - at));
    at = end + 1;
  }
  // 24 words mean 256 bits of entropy in BIP-39.
  ASSERT_EQ(words.size(), 24u) << mnemonic;
  const auto list = coffer::bip39_english();
  for (const auto& word : words)
    EXPECT_NE(std::find(list.begin(), list.end(), word), list.end()) << word;
  EXPECT_EQ(run(procedure("BIP39Recover", {{"mnemonic", mnemonic},
                                           {"passphrase", "pass"},
                                           {"output", generic("g", "again")}})),
            "");
  // The generated seed and the seed recovered from its mnemonic with the same passphrase give the
  // same master chain code, so the two seeds are equal.
  EXPECT_EQ(run(derive({}, "Seed", generic("g", "made"), generic("m", "1"))),
            run(derive({}, "Seed", generic("g", "again"), generic("m", "2"))));
  // A second generation gives another mnemonic, so each call draws fresh entropy.
  EXPECT_NE(run(procedure("BIP39Generate", {{"output", generic("g", "other")}})), made);
}

// RFC 8032 section 7.1, tests 1 to 3 (the messages of the first two are
// texts), and RFC 7748 section 6.1.
TEST_F(CofferProcedures, PublicKeysAndSignaturesMatchTheRfcVectors) {
  struct Case {
    const char* type;
    const char* secret;
    const char* public_key;
  };
  // The type spellings vary in case on purpose; each secret is stored under a record named by its
  // own hex.
  const Case keys[] = {
      {"ed25519", "9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60",
       "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a"},
      {"ED25519", "4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb",
       "3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c"},
      {"Ed25519", "c5aa8df43f9f837bedb7442f31dcb7b166d38535076f094b85ce3a2e0b4458f7",
       "fc51cd8e6218a1a38da47ed00230f0580816ed13ba3303ac5deb911548908025"},
      {"x25519", "77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a",
       "8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a"},
      {"X25519", "5dab087e624a8a4b79e17f8b83800ee66f3bb1292618b6fd1c2f8b27ff88e0eb",
       "de9edb7d7b7dc1b4d35b61c2ece435373f8343c85b78674dadfc7e146f882b4f"},
  };
  for (const auto& key : keys) {
    insert("rfc", key.secret, key.secret);
    EXPECT_EQ(run(public_key(key.type, generic("rfc", key.secret))), key.public_key) << key.secret;
  }
  // Ed25519 signatures are deterministic, so the published 64-byte signatures can be compared
  // exactly.
  EXPECT_EQ(run(sign(generic("rfc", keys[0].secret), "")),
            "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e3"
            "9701cf9b46bd25bf5f0595bbe24655141438e7a100b");
  EXPECT_EQ(run(sign(generic("rfc", keys[1].secret), "r")),
            "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da085ac1e43e15996e458f3"
            "613d0f11d8c387b2eaeb4302aeeb00d291612bb0c00");
}

// A derived extended key signs as its private key does.
TEST_F(CofferProcedures, ExtendedKeysSign) {
  const auto& vector = kSlip10[0];
  insert("seeds", "s", vector.seed);
  // Derives m/0H of the first vector into "keys"/"k"; the check of the chain code makes sure the
  // signing key really is that child.
  ASSERT_EQ(run(derive({H}, "Seed", generic("seeds", "s"), generic("keys", "k"))),
            vector.children[0].chain_code);
  const std::string message = "signed by m/0H";
  const auto signature = unhex(run(sign(generic("keys", "k"), message)));
  ASSERT_EQ(signature.size(), 64u);
  const auto public_key = unhex(vector.children[0].public_key);
  // The vector's public key is the bare 32 bytes that crypto_sign_verify_detached takes, so a 0
  // result shows the extended key signed with the child's private key.
  EXPECT_EQ(crypto_sign_verify_detached(signature.data(), bytes_of(message).data(), message.size(),
                                        public_key.data()),
            0);
}

TEST_F(CofferProcedures, Slip10GenerateStoresRandomSeeds) {
  // sizeBytes is only set when a size is given, so the default seed size is exercised as well.
  const auto generate = [&](Json location, std::optional<std::uint64_t> size) {
    Json payload{{"output", location}};
    if (size) payload["sizeBytes"] = *size;
    return run(procedure("SLIP10Generate", payload));
  };
  EXPECT_EQ(generate(generic("g", "default"), std::nullopt), "");
  EXPECT_EQ(generate(generic("g", "short"), 16), "");
  // A 64-byte record serves as an extended key, a 16-byte one does not.
  EXPECT_THAT(run(derive({}, "Key", generic("g", "default"), generic("g", "x"))),
              ::testing::SizeIs(64));
  EXPECT_EQ(run(derive({}, "Key", generic("g", "short"), generic("g", "x"))),
            "error: procedure: fatal procedure error the record holds 16 bytes, which is no "
            "64-byte extended key");
  // 0 and 1025 lie just outside 1 to 1024 and 2^40 far beyond; each is refused with its own size
  // written out.
  for (std::uint64_t size : {0ull, 1025ull, 1ull << 40})
    EXPECT_EQ(generate(generic("g", "bad"), size),
              fmt::format("error: procedure: fatal procedure error a seed of {} bytes; seeds have "
                          "1 to 1024 bytes",
                          size));
  // The counter locations 0 and 1 and the generic "first_record" are three
  // records: three fresh seeds give three master keys.
  std::set<std::string> codes;
  for (const Json& at : {counter("v", 0), counter("v", 1), generic("v", "first_record")}) {
    EXPECT_EQ(generate(at, std::nullopt), "");
    // at.dump() gives every source location its own output record, so the three master keys are
    // not written over one another.
    codes.insert(run(derive({}, "Seed", at, generic("m", at.dump()))));
  }
  // Three distinct chain codes show that the three locations held three separate seeds.
  EXPECT_EQ(codes.size(), 3u);
}

TEST(CofferLocations, CounterLocationsHashTheirText) {
  // name_id turns a name's bytes into an identifier; comparing against it exposes how each
  // location is built.
  const auto id = [](std::string_view text) { return coffer::name_id(bytes_of(text)); };
  const std::pair<coffer::RecordLocation, coffer::RecordLocation> cases[] = {
      {coffer::counter_location(bytes_of("ab"), 0), {id("ab"), id("[97, 98]first_record")}},
      {coffer::counter_location(bytes_of("ab"), 12), {id("ab"), id("[97, 98]12")}},
      {coffer::counter_location({}, 0), {id(""), id("[]first_record")}},
      {coffer::generic_location(bytes_of("ab"), bytes_of("r")),
       {id("ab"), coffer::hmac_id(bytes_of("r"), id("ab"))}},
  };
  for (const auto& [made, expected] : cases) EXPECT_EQ(made, expected);
}

TEST_F(CofferProcedures, FailuresOfTheProcedures) {
  insert("v", "raw", "9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60");
  insert("v", "odd", "0102030405");
  const std::string failed = "error: procedure: fatal procedure error ";
  EXPECT_EQ(run(public_key("ed25519", generic("none", "r"))), failed + "no vault at the location");
  EXPECT_EQ(run(sign(generic("v", "absent"), "m")), failed + "no record at the location");
  // Five bytes fit neither accepted size, and the message names the size that was found.
  EXPECT_EQ(run(public_key("x25519", generic("v", "odd"))),
            failed +
                "the record holds 5 bytes, which is neither a 32-byte key nor a 64-byte "
                "extended key");
  // A 32-byte plain key cannot be an input for "Key" derivation, which needs a 64-byte extended
  // key.
  EXPECT_EQ(run(derive({}, "Key", generic("v", "raw"), generic("v", "k"))),
            failed + "the record holds 32 bytes, which is no 64-byte extended key");
  insert("v", "seed", "000102030405060708090a0b0c0d0e0f");
  // Position counts from 0: the second element, 1, lacks the hardened bit, and the whole chain is
  // refused.
  EXPECT_EQ(run(derive({H, 1, H}, "Seed", generic("v", "seed"), generic("v", "k"))),
            failed +
                "invalid chain: index 1 at position 1 is not hardened, and Ed25519 keys "
                "derive hardened children only");
  // The refused derivation left no record at "k", so a failing procedure stores nothing.
  EXPECT_EQ(run(public_key("ed25519", generic("v", "k"))), failed + "no record at the location");
  // Client "other" was never created, so loading its data fails before the procedure runs.
  EXPECT_EQ(call("execute_procedure", {{"snapshotPath", snapshot},
                                       {"client", "other"},
                                       {"procedure", public_key("ed25519", generic("v", "raw"))}}),
            "error: error loading client data; no data present");
}

TEST_F(CofferProcedures, MalformedRequestsAreArgumentErrors) {
  // Malformed requests are refused while the arguments are read, before any procedure runs, and
  // each reason follows this common prefix.
  const std::string prefix = "error: invalid args `procedure` for command `execute_procedure`: ";
  const Json good = generic("v", "r");
  const std::pair<Json, std::string> cases[] = {
      {Json::array(), "invalid type: sequence, expected a procedure"},
      {{{"payload", Json::object()}}, "missing field `type`"},
      {{{"type", "SLIP10Generate"}}, "missing field `payload`"},
      {procedure("Sign", Json::object()),
       "unknown variant `Sign`, expected one of `SLIP10Generate`, `SLIP10Derive`, "
       "`BIP39Recover`, `BIP39Generate`, `PublicKey`, `Ed25519Sign`"},
      {procedure("SLIP10Generate", 5), "invalid type: integer `5`, expected a procedure payload"},
      {procedure("SLIP10Generate", Json::object()), "missing field `output`"},
      {procedure("SLIP10Generate", {{"output", good}, {"sizeBytes", -1}}),
       "invalid value: integer `-1`, expected u64"},
      {procedure("SLIP10Generate",
                 {{"output", {{"type", "Random"}, {"payload", {{"vault", "v"}}}}}}),
       "unknown variant `Random`, expected `Generic` or `Counter`"},
      {procedure("SLIP10Generate", {{"output", generic("v", "r").at("payload")}}),
       "missing field `type`"},
      {procedure("SLIP10Generate",
                 {{"output", {{"type", "Counter"}, {"payload", {{"vault", "v"}}}}}}),
       "missing field `counter`"},
      {procedure("SLIP10Generate",
                 {{"output", {{"type", "Generic"}, {"payload", {{"vault", 1}, {"record", "r"}}}}}}),
       "invalid type: integer `1`, expected a string or an array of bytes"},
      {derive({}, "Other", good, good), "unknown variant `Other`, expected `Seed` or `Key`"},
      {procedure("SLIP10Derive", {{"chain", {-1}}, {"input", good}, {"output", good}}),
       "invalid value: integer `-1`, expected u32"},
      {procedure("BIP39Recover", {{"output", good}}), "missing field `mnemonic`"},
      {procedure("BIP39Recover", {{"mnemonic", 12}, {"output", good}}),
       "invalid type: integer `12`, expected a string"},
      {procedure("BIP39Generate", {{"passphrase", 1}, {"output", good}}),
       "invalid type: integer `1`, expected a string"},
      {public_key("secp256k1", good), "unknown key type"},
      {public_key("ed25519", Json()), "invalid type: null, expected a record location"},
      {procedure("Ed25519Sign", {{"privateKey", good}}), "missing field `msg`"},
  };
  for (const auto& [request, reason] : cases) EXPECT_EQ(run(request), prefix + reason) << request;
}

// What a procedure stores is a vault record like any other: it is saved,
// and a new process that opens the file signs with it again.
TEST_F(CofferProcedures, OutputsSurviveASaveAndANewInitialize) {
  insert("seeds", "s", kSlip10[0].seed);
  // The derived key goes to counter location 3 in vault "keys", so the counter form of location is
  // also written and read back.
  ASSERT_EQ(run(derive({H}, "Seed", generic("seeds", "s"), counter("keys", 3))),
            kSlip10[0].children[0].chain_code);
  // The deterministic signature taken before the save must come back unchanged after the restart.
  const std::string signature = run(sign(counter("keys", 3), "again"));
  ASSERT_EQ(call("save", {{"snapshotPath", snapshot}}), "null");
  // start brings up a new process, so the key can only come from the saved file.
  start();
  ASSERT_EQ(open("pw"), "null");
  // The client now exists in the file and is loaded, not created.
  ASSERT_EQ(client("load_client", "c"), "null");
  EXPECT_EQ(run(public_key("ed25519", counter("keys", 3))), kSlip10[0].children[0].public_key);
  EXPECT_EQ(run(sign(counter("keys", 3), "again")), signature);
}
}  // namespace
}  // namespace dn

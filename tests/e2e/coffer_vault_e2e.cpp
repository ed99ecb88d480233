// The secret store's key procedures called from a real page through the
// page API's `Vault`: a mnemonic recovered, a key derived along a chain, its
// public key read and a message signed; after a save and a new load the
// same key signs again.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sodium.h>

#include <array>
#include <string>
#include <vector>

#include "tests/support/page_harness.hpp"

namespace dn::e2e {
namespace {
// Turns each pair of hex digits into one byte, so "0a1f" gives {0x0a, 0x1f}; an odd trailing digit
// is dropped, and std::stoul throws on a pair that is not hex.
std::vector<std::uint8_t> unhex(std::string_view hex) {
  std::vector<std::uint8_t> out(hex.size() / 2);
  for (std::size_t i = 0; i < out.size(); ++i)
    out[i] = static_cast<std::uint8_t>(std::stoul(std::string(hex.substr(2 * i, 2)), nullptr, 16));
  return out;
}

// SLIP-10 test vector 1, m/0H/1H; the first English BIP-39 vector.
constexpr const char* kSeed = "000102030405060708090a0b0c0d0e0f";
constexpr const char* kChainCode =
    "a320425f77d1b5c2505a6b1b27382b37368ee640e3557c315416801243552f14";
constexpr const char* kPublicKey =
    "1932a5270f335bed617d5b935c80aedb1a35bd9fc1e31acafd5372c30f5c1187";
constexpr const char* kMnemonic =
    "abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon about";
constexpr const char* kBip39Seed =
    "c55257c360c07c72029aebc1b53c05ed0362ada38ead3e3e9efa3708e53495531f09a6987599d18264c1e1c92f2cf1"
    "41630c7a3c4ab7c81b2f001698e7463b04";

TEST(CofferVault, PageRecoversDerivesAndSignsAcrossASave) {
  // libsodium must be set up before the signature check and the HMAC below; sodium_init returns 1
  // when it is already set up, so only a negative result fails.
  ASSERT_GE(sodium_init(), 0);
  Harness h;
  h.run([&](Harness& h) {
    // The snapshot lives under the harness home, so saving it and loading it again touch only this
    // test's folder.
    const std::string path = (h.home() / "vault" / "keys.snapshot").native();
    // The whole sequence runs in one eval with a three-minute limit; the seed goes in as a JSON
    // array of numbers and becomes a Uint8Array in the page.
    auto r = h.eval("const path = " + Json(path).dump() + ", seed = " + Json(unhex(kSeed)).dump() +
                        ", mnemonic = " + Json(kMnemonic).dump() + R"(;
      const { Coffer, Location } = window.__BRIDGE__.coffer;
      const hex = (bytes) => Array.from(bytes, (b) => b.toString(16).padStart(2, '0')).join('');
      const H = 0x80000000;
      const coffer = await Coffer.load(path, 'pw');
      const vault = (await coffer.createClient('page')).getVault('keys');
      await vault.insert('seed', new Uint8Array(seed));
      const chainCode = await vault.deriveSLIP10([H, H + 1], 'Seed', Location.generic('keys', 'seed'),
                                                 Location.counter('keys', 0));
      const publicKey = await vault.getEd25519PublicKey(Location.counter('keys', 0));
      const signature = await vault.signEd25519(Location.counter('keys', 0), 'from the page');
      const recovered = await vault.recoverBIP39(mnemonic, Location.generic('keys', 'words'), 'TREZOR');
      const master = await vault.deriveSLIP10([], 'Seed', Location.generic('keys', 'words'),
                                              Location.generic('keys', 'master'));
      await coffer.save();
      const reopened = await Coffer.load(path, 'pw');
      const again = (await reopened.loadClient('page')).getVault('keys');
      return {
        chainCode: hex(chainCode), publicKey: hex(publicKey), signature: hex(signature),
        recovered: recovered.length, master: hex(master),
        again: hex(await again.signEd25519(Location.counter('keys', 0), 'from the page')),
        isBytes: chainCode instanceof Uint8Array,
      };
    )",
                    std::chrono::minutes(3));
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_EQ((*r)["chainCode"], kChainCode);
    EXPECT_EQ((*r)["publicKey"], kPublicKey);
    // The recovery call answers with zero bytes, so the recovered seed is checked through `master`
    // instead.
    EXPECT_EQ((*r)["recovered"], 0);
    EXPECT_EQ((*r)["isBytes"], true);
    const auto signature = unhex((*r)["signature"].get<std::string>());
    const std::string message = "from the page";
    // An Ed25519 detached signature is 64 bytes; checking the size first keeps the verify call
    // from reading past the vector.
    ASSERT_EQ(signature.size(), 64u);
    // libsodium verifies the page's signature on its own, against the published public key.
    EXPECT_EQ(crypto_sign_verify_detached(signature.data(),
                                          reinterpret_cast<const unsigned char*>(message.data()),
                                          message.size(), unhex(kPublicKey).data()),
              0);
    // Ed25519 signing is deterministic, so the same signature from the reloaded vault shows that
    // the key at counter 0 survived the save and the new load.
    EXPECT_EQ((*r)["again"], (*r)["signature"]);

    // The recovered seed's master chain code, from the published seed.
    const auto seed = unhex(kBip39Seed);
    // SLIP-10 master generation for Ed25519 is HMAC-SHA512 keyed with "ed25519 seed", which is 12
    // bytes, over the seed; the last 32 of the 64 bytes are the chain code.
    std::array<std::uint8_t, 64> mac{};
    crypto_auth_hmacsha512_state state;
    crypto_auth_hmacsha512_init(&state, reinterpret_cast<const unsigned char*>("ed25519 seed"), 12);
    crypto_auth_hmacsha512_update(&state, seed.data(), seed.size());
    crypto_auth_hmacsha512_final(&state, mac.data());
    std::string expected;
    // Lowercase two-digit hex matches the page's `hex` helper, byte for byte.
    for (std::size_t i = 32; i < 64; ++i) expected += fmt::format("{:02x}", mac[i]);
    // Deriving along an empty chain from 'words' yields the master chain code, so a match shows
    // the recovered seed is the published seed for passphrase 'TREZOR'.
    EXPECT_EQ((*r)["master"], expected);
  });
}
}  // namespace
}  // namespace dn::e2e

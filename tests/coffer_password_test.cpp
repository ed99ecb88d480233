// The secret store's password hash: Argon2id with the store's parameters over
// the salt file, which is made on first use and read afterwards.
#include <sodium.h>

#include "plugins/coffer/coffer_plugin.hpp"
#include "tests/worker_fixture.hpp"

namespace dn {
namespace {
namespace fs = std::filesystem;
namespace coffer = plugins::coffer;
using CofferPassword = test::WorkerTest;

// The parameters checked against a second, independent Argon2id (which only
// takes 16-byte salts).
TEST(CofferKey, MatchesArgon2idWithTheStoreParameters) {
  ASSERT_GE(sodium_init(), 0);
  const std::string password = "correct horse";
  std::array<std::uint8_t, crypto_pwhash_SALTBYTES> salt{};
  for (std::size_t i = 0; i < salt.size(); ++i) salt[i] = static_cast<std::uint8_t>(i * 7);
  std::array<std::uint8_t, 32> expected{};
  ASSERT_EQ(crypto_pwhash(expected.data(), expected.size(), password.data(), password.size(),
                          salt.data(), 2, 19456 * 1024, crypto_pwhash_ALG_ARGON2ID13),
            0);
  auto key = coffer::derive_snapshot_key(password, salt);
  ASSERT_TRUE(key) << key.error();
  EXPECT_EQ(*key, expected);
}

TEST_F(CofferPassword, MakesTheSaltOnceThenReadsIt) {
  fs::create_directories(worker);
  auto hash = coffer::password_hash(worker / "salt.txt");
  std::string password = "secret";
  auto first = hash(password);
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(password, std::string(6, '\0'));
  auto salt = test::read_text(worker / "salt.txt");
  ASSERT_EQ(salt.size(), 32u);
  auto mask = ::umask(0);
  ::umask(mask);
  EXPECT_EQ(static_cast<unsigned>(fs::status(worker / "salt.txt").permissions()),
            0666u & ~static_cast<unsigned>(mask));

  std::string again = "secret", other = "Secret";
  EXPECT_EQ(hash(again), first);
  EXPECT_NE(hash(other), first);
  EXPECT_EQ(test::read_text(worker / "salt.txt"), salt);
  auto direct = coffer::derive_snapshot_key(
      "secret", std::span(reinterpret_cast<const std::uint8_t*>(salt.data()), salt.size()));
  EXPECT_EQ(direct, first);
}

TEST_F(CofferPassword, UnusableSaltFilesFailAndStayAsTheyAre) {
  fs::create_directories(worker);
  test::write_text(worker / "salt.txt", "short");
  std::string password = "pw";
  auto hashed = coffer::password_hash(worker / "salt.txt")(password);
  ASSERT_FALSE(hashed);
  EXPECT_NE(hashed.error().find("5"), std::string::npos);
  EXPECT_NE(hashed.error().find("32"), std::string::npos);
  EXPECT_EQ(test::read_text(worker / "salt.txt"), "short");
  EXPECT_EQ(password, std::string(2, '\0'));

  fs::create_directories(worker / "salt-dir");
  password = "pw";
  EXPECT_EQ(coffer::password_hash(worker / "salt-dir")(password).error(),
            "Failed to write salt for Coffer");
  EXPECT_TRUE(fs::is_directory(worker / "salt-dir"));
}
}  // namespace
}  // namespace dn

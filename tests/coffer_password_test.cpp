// The secret store's password hash: Argon2id with the store's parameters over
// the salt file, which is made on first use and read afterwards.
#include <sodium.h>
#include <sys/wait.h>
#include <unistd.h>

#include <latch>
#include <thread>
#include <vector>

#include "framework/base/error.hpp"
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
  // sodium_init returns 0 on its first success and 1 when the library is already initialised, so
  // any value of at least 0 means it can be used.
  ASSERT_GE(sodium_init(), 0);
  const std::string password = "correct horse";
  std::array<std::uint8_t, crypto_pwhash_SALTBYTES> salt{};
  // The salt is a fixed counting pattern, byte i being i*7 (salt[3] is 21), so the expected key
  // can be reproduced on every run.
  for (std::size_t i = 0; i < salt.size(); ++i) salt[i] = static_cast<std::uint8_t>(i * 7);
  std::array<std::uint8_t, 32> expected{};
  // Two passes over 19456 KiB (19,922,944 bytes) of Argon2id memory; if derive_snapshot_key used
  // any other opslimit or memlimit, the keys would differ and the test would fail.
  ASSERT_EQ(crypto_pwhash(expected.data(), expected.size(), password.data(), password.size(),
                          salt.data(), 2, 19456 * 1024, crypto_pwhash_ALG_ARGON2ID13),
            0);
  // The same password and salt go through the store's own derivation, which has to give exactly
  // the 32 bytes libsodium produced.
  auto key = coffer::derive_snapshot_key(password, salt);
  ASSERT_TRUE(key) << key.error();
  EXPECT_EQ(*key, expected);
}

TEST_F(CofferPassword, MakesTheSaltOnceThenReadsIt) {
  fs::create_directories(worker);
  // password_hash only binds the salt path; the salt file is looked up or made when the returned
  // callable is first invoked.
  auto hash = coffer::password_hash(worker / "salt.txt");
  std::string password = "secret";
  auto first = hash(password);
  ASSERT_TRUE(first) << first.error();
  // The callable wipes the caller's string in place: "secret" becomes six zero bytes and keeps its
  // length, so callers must pass a copy they can afford to lose.
  EXPECT_EQ(password, std::string(6, '\0'));
  auto salt = test::read_text(worker / "salt.txt");
  // The store writes a 32-byte salt, twice the 16 bytes that libsodium's crypto_pwhash takes.
  ASSERT_EQ(salt.size(), 32u);
  // The umask can only be read by setting it, so it is set to 0 and the old value is put back at
  // once; with a mask of 022 the salt file should be 0644.
  auto mask = ::umask(0);
  ::umask(mask);
  EXPECT_EQ(static_cast<unsigned>(fs::status(worker / "salt.txt").permissions()),
            0666u & ~static_cast<unsigned>(mask));

  // Fresh strings are needed here because each call zeroes its argument; "Secret" differs from
  // "secret" only in case and must still give another key.
  std::string again = "secret", other = "Secret";
  EXPECT_EQ(hash(again), first);
  EXPECT_NE(hash(other), first);
  // Later calls read the salt and leave the file byte for byte as it was.
  EXPECT_EQ(test::read_text(worker / "salt.txt"), salt);
  // Deriving straight from the file's 32 bytes gives the callable's key, which ties password_hash
  // to derive_snapshot_key with the stored salt.
  auto direct = coffer::derive_snapshot_key(
      "secret", std::span(reinterpret_cast<const std::uint8_t*>(salt.data()), salt.size()));
  EXPECT_EQ(direct, first);
}

TEST_F(CofferPassword, UnusableSaltFilesFailAndStayAsTheyAre) {
  fs::create_directories(worker);
  // A five-byte file stands where a 32-byte salt should be.
  test::write_text(worker / "salt.txt", "short");
  std::string password = "pw";
  auto hashed = coffer::password_hash(worker / "salt.txt")(password);
  ASSERT_FALSE(hashed);
  // The error text has to name both the length that was found (5) and the one expected (32).
  EXPECT_NE(hashed.error().text.find("5"), std::string::npos);
  EXPECT_NE(hashed.error().text.find("32"), std::string::npos);
  EXPECT_EQ(test::read_text(worker / "salt.txt"), "short");
  EXPECT_EQ(password, std::string(2, '\0'));

  // A directory at the salt path can be neither read as a salt nor written over, so the only
  // answer is the write failure, and the directory stays.
  fs::create_directories(worker / "salt-dir");
  password = "pw";
  EXPECT_EQ(coffer::password_hash(worker / "salt-dir")(password).error().text,
            "Failed to write salt for Coffer");
  EXPECT_TRUE(fs::is_directory(worker / "salt-dir"));
}
// Callers that find no salt file at the same moment, threads here and
// another process, all end with the one salt that was put in place, so a
// store saved by any of them opens for all the others.
TEST_F(CofferPassword, OneSaltWinsAmongThreadsAndProcesses) {
  fs::create_directories(worker);
  const fs::path salt_file = worker / "salt.txt";
  // Ten rounds repeat the race, so that a lost update that only shows up now and then still gets a
  // chance to appear.
  for (int round = 0; round < 10; ++round) {
    // The salt is removed before each round, so every round starts with all callers racing to
    // create it.
    fs::remove(salt_file);
    // go releases the child at the moment the threads are released; answer carries the child's
    // 32-byte key back to the parent.
    int go[2], answer[2];
    ASSERT_EQ(::pipe(go), 0);
    ASSERT_EQ(::pipe(answer), 0);
    // The fork comes before any thread is started, because a forked child holds only the thread
    // that called fork.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      char c;
      // The child exits with 2 if the go byte never arrives, for instance when the parent failed
      // an assertion and closed its end.
      if (::read(go[0], &c, 1) != 1) ::_exit(2);
      std::string password = "pw";
      auto key = coffer::password_hash(salt_file)(password);
      coffer::SnapshotKey bytes{};
      // When hashing fails the child still writes 32 zero bytes, so the parent's read does not
      // hang, and it reports the failure through exit code 1.
      if (key) bytes = *key;
      ::_exit(::write(answer[1], bytes.data(), bytes.size()) == 32 && key ? 0 : 1);
    }
    // Each thread writes only its own slot, so the results need no lock.
    std::vector<std::expected<coffer::SnapshotKey, Error>> keys(4);
    std::vector<std::thread> threads;
    // Four threads plus the main thread must arrive before any of them goes on.
    std::latch ready(static_cast<std::ptrdiff_t>(keys.size()) + 1);
    for (auto& key : keys) {
      threads.emplace_back([&key, &salt_file, &ready] {
        ready.arrive_and_wait();
        std::string password = "pw";
        key = coffer::password_hash(salt_file)(password);
      });
    }
    // The byte on go is sent before the main thread arrives at the latch, so the child and the
    // threads are set off at about the same time.
    ASSERT_EQ(::write(go[1], "x", 1), 1);
    ready.arrive_and_wait();  // every caller starts at once
    for (auto& t : threads) t.join();
    coffer::SnapshotKey theirs{};
    // The read waits until the child has written its key.
    ASSERT_EQ(::read(answer[0], theirs.data(), theirs.size()), 32);
    int status = 0;
    // waitpid reaps the child, and its status must show a normal exit with code 0.
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    // All four pipe ends are closed each round, so that ten rounds do not pile up descriptors.
    for (int fd : {go[0], go[1], answer[0], answer[1]}) ::close(fd);
    for (const auto& key : keys) {
      ASSERT_TRUE(key) << key.error();
      // A thread's key can only match the child's if both used the same salt; a salt that was
      // overwritten after someone read it would break this.
      EXPECT_EQ(*key, theirs);
    }
    // The directory must end up holding only the 32-byte salt file, with no temporary file left by
    // a caller that lost the race.
    EXPECT_EQ(fs::file_size(salt_file), 32u);
    EXPECT_EQ(std::distance(fs::directory_iterator(worker), fs::directory_iterator()), 1);
  }
}

// A salt that would not last (written to a device, say) is never used.
TEST_F(CofferPassword, SomethingElseAtTheSaltPathIsNotWrittenThrough) {
  fs::create_directories(worker);
  // One link points at a device and the other at a file that does not exist.
  fs::create_symlink("/dev/null", worker / "to-null");
  fs::create_symlink(worker / "nowhere", worker / "dangling");
  for (const char* name : {"to-null", "dangling"}) {
    std::string password = "pw";
    // Both links have to be refused with the write failure instead of being followed.
    EXPECT_EQ(coffer::password_hash(worker / name)(password).error().text,
              "Failed to write salt for Coffer")
        << name;
  }
  // The dangling link's target is not created, so no salt was written through the link.
  EXPECT_FALSE(fs::exists(worker / "nowhere"));
}
}  // namespace
}  // namespace dn

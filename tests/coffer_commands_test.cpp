// The secret-store commands, called on the coffer plugin of a headless
// application: opening and saving stores, clients, and their errors.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <limits>
#include <string>
#include <tuple>

#include "plugins/coffer/coffer_plugin.hpp"
#include "plugins/coffer/snapshot.hpp"
#include "plugins/coffer/store.hpp"
#include "tests/coffer_fixture.hpp"

namespace dn {
namespace {
namespace stdfs = std::filesystem;
namespace coffer = plugins::coffer;

using CofferCommandsTest = test::CofferTest;

// Repeated slashes, "." parts and a trailing slash fold away, and a leading "./" stays; ".." is
// kept as written, so "a/../b" and "b" get different keys, and the root stays "/".
TEST(CofferStoreKey, SamePathsInOtherSpellingsShareOneKey) {
  EXPECT_EQ(coffer::store_key("/a//b/"), "/a/b");
  EXPECT_EQ(coffer::store_key("/a/./b"), "/a/b");
  EXPECT_EQ(coffer::store_key("./a/./b"), "./a/b");
  EXPECT_EQ(coffer::store_key("a/../b"), "a/../b");
  EXPECT_NE(coffer::store_key("a/../b"), coffer::store_key("b"));
  EXPECT_EQ(coffer::store_key("/"), "/");
}

// The printed form wraps 32 characters in "ClientId(" and ")", whatever the name.
TEST(CofferIds, ClientIdsAreHmacOfTheNameAndPrintInBase64) {
  const std::string name = "abc";
  auto id = coffer::name_id(std::span(reinterpret_cast<const std::uint8_t*>(name.data()), 3));
  auto text = coffer::client_id_text(id);
  EXPECT_EQ(text.size(), std::string("ClientId()").size() + 32);
  EXPECT_TRUE(text.starts_with("ClientId(")) << text;
}

// Before initialize, client commands answer "coffer not initialized", while save answers null and
// writes no file; an initialize missing its password is refused before any salt file is made.
TEST_F(CofferCommandsTest, CommandsBeforeInitializeAndArgumentErrors) {
  EXPECT_EQ(client("create_client", "a"), "error: coffer not initialized");
  EXPECT_EQ(client("load_client", "a"), "error: coffer not initialized");
  EXPECT_EQ(call("save", {{"snapshotPath", snapshot}}), "null");
  EXPECT_FALSE(stdfs::exists(snapshot));
  EXPECT_EQ(call("initialize", {{"snapshotPath", snapshot}}),
            "error: invalid args `password` for command `initialize`: command initialize missing "
            "required key password");
  // A map, or an array holding 256, which does not fit in a byte, is refused as a client name;
  // only a string or an array of bytes is taken.
  EXPECT_EQ(client("create_client", Json::object()),
            "error: invalid args `client` for command `create_client`: invalid type: map, "
            "expected a string or an array of bytes");
  EXPECT_EQ(client("create_client", Json::array({1, 256})),
            "error: invalid args `client` for command `create_client`: invalid type: sequence, "
            "expected a string or an array of bytes");
  EXPECT_FALSE(stdfs::exists(root / "salt.txt"));
}

TEST_F(CofferCommandsTest, SavedClientsReopenWithThePasswordOnly) {
  EXPECT_EQ(open("pw"), "null");
  // Opening writes a 32-byte salt file but no snapshot; the snapshot only appears on save.
  EXPECT_EQ(stdfs::file_size(root / "salt.txt"), 32u);
  EXPECT_FALSE(stdfs::exists(snapshot));
  EXPECT_EQ(client("create_client", "abc"), "null");
  EXPECT_EQ(client("create_client", "abc"), "null");  // twice is fine
  // The text and its bytes name the same client, which is loaded already.
  auto twice = client("load_client", Json::array({97, 98, 99}));
  EXPECT_TRUE(twice.starts_with("error: client with id ClientId(")) << twice;
  EXPECT_TRUE(twice.ends_with(") has already been loaded before, can not be loaded twice"));
  EXPECT_EQ(client("load_client", "other"), "error: error loading client data; no data present");
  // Another spelling of the path names the same store; the parent folder is made.
  EXPECT_EQ(call("save", {{"snapshotPath", (root / "store" / "." / "a.snapshot").string() + ""}}),
            "null");
  ASSERT_TRUE(stdfs::exists(snapshot));

  // A rebuilt application has no store open: a wrong password fails with BadFileKey and leaves the
  // coffer closed, and only the right one loads the saved client "abc".
  start();  // a new process
  EXPECT_EQ(client("load_client", "abc"), "error: coffer not initialized");
  auto wrong = open("wrong");
  EXPECT_TRUE(wrong.starts_with("error: inner error occurred(invalid file ")) << wrong;
  EXPECT_NE(wrong.find("BadFileKey"), std::string::npos) << wrong;
  EXPECT_EQ(client("load_client", "abc"), "error: coffer not initialized");
  EXPECT_EQ(open("pw"), "null");
  EXPECT_EQ(client("load_client", "abc"), "null");
  EXPECT_EQ(client("load_client", "abd"), "error: error loading client data; no data present");
}

// Each save answers the live value it replaces: [3] over [1,2] answers [1,2], and a null lifetime
// keeps [3] readable for the next save.
TEST_F(CofferCommandsTest, StoreRecordsAnswerTheLiveValueTheyReplace) {
  auto record = [&](const std::string& command, const std::string& key, Json more = {}) {
    Json body{{"snapshotPath", snapshot}, {"client", "c"}, {"key", key}};
    for (auto& [k, v] : more.items()) body[k] = v;
    return call(command, body);
  };
  EXPECT_EQ(record("get_store_record", "k"), "error: coffer not initialized");
  EXPECT_EQ(open("pw"), "null");
  EXPECT_EQ(record("get_store_record", "k"), "error: error loading client data; no data present");
  EXPECT_EQ(client("create_client", "c"), "null");
  EXPECT_EQ(record("get_store_record", "k"), "null");
  EXPECT_EQ(record("save_store_record", "k", {{"value", {1, 2}}}), "null");
  EXPECT_EQ(record("get_store_record", "k"), "[1,2]");
  EXPECT_EQ(record("save_store_record", "k", {{"value", {3}}, {"lifetime", nullptr}}), "[1,2]");
  // A lifetime of zero hides the value at once, also from the next save over it.
  EXPECT_EQ(
      record("save_store_record", "k", {{"value", {4}}, {"lifetime", {{"secs", 0}, {"nanos", 0}}}}),
      "[3]");
  EXPECT_EQ(record("get_store_record", "k"), "null");
  // A zero lifetime hid [4] at once, so saving [5] over it answers null. The two-element array
  // form of lifetime is taken here with 2'000'000'000 nanoseconds.
  EXPECT_EQ(
      record("save_store_record", "k", {{"value", {5}}, {"lifetime", {3600, 2'000'000'000u}}}),
      "null");
  EXPECT_EQ(record("get_store_record", "k"), "[5]");

  const std::string prefix = "error: invalid args `lifetime` for command `save_store_record`: ";
  // Seconds at the u64 maximum plus a full second of nanoseconds overflow while the Duration is
  // read; the maximum with zero nanoseconds is read but then fails against the wall clock.
  EXPECT_EQ(
      record("save_store_record", "k",
             {{"value", {6}},
              {"lifetime",
               {{"secs", std::numeric_limits<std::uint64_t>::max()}, {"nanos", 1'000'000'000u}}}}),
      prefix + "overflow deserializing Duration");
  EXPECT_EQ(record("save_store_record", "k",
                   {{"value", {6}}, {"lifetime", {std::numeric_limits<std::uint64_t>::max(), 0}}}),
            "error: lifetime beyond the range of the wall clock");
  EXPECT_EQ(record("save_store_record", "k", {{"value", {256}}}),
            "error: invalid args `value` for command `save_store_record`: invalid value: "
            "integer `256`, expected u8");
  EXPECT_EQ(record("save_store_record", "k", {{"value", "ab"}}),
            "error: invalid args `value` for command `save_store_record`: invalid type: "
            "string \"ab\", expected a sequence");
  // None of the four refusals above touched the record, which still holds [5].
  EXPECT_EQ(record("get_store_record", "k"), "[5]");  // refusals change nothing
}

// The secret never comes back to the page: the saved file shows it, sealed
// under the vault key at the generic record location.
TEST_F(CofferCommandsTest, SecretsAreSealedIntoTheirVaultRecord) {
  // Each save_secret answers null on success; the secret itself never comes back, so the checks
  // below read the saved file instead.
  auto secret = [&](Json name, Json vault, Json record, Json bytes) {
    return call("save_secret", {{"snapshotPath", snapshot},
                                {"client", name},
                                {"vault", vault},
                                {"recordPath", record},
                                {"secret", bytes}});
  };
  EXPECT_EQ(open("pw"), "null");
  EXPECT_EQ(secret("c", "v", "r", {1}), "error: error loading client data; no data present");
  EXPECT_EQ(client("create_client", "c"), "null");
  EXPECT_EQ(secret("c", "v", "r", {1, 2, 3}), "null");
  EXPECT_EQ(secret("c", "v", "r", {9, 8}), "null");  // replaces the record
  // The byte-array vault name lands in the same vault as "v": the saved state below holds one
  // vault key and two records.
  EXPECT_EQ(secret("c", Json::array({118}), "other", Json::array()), "null");
  EXPECT_EQ(secret("c", "v", 5, {1}),
            "error: invalid args `recordPath` for command `save_secret`: invalid type: "
            "integer `5`, expected a string or an array of bytes");
  EXPECT_EQ(call("save", {{"snapshotPath", snapshot}}), "null");

  std::string password = "pw";
  // The store key comes from the salt file and the password; read_snapshot opens the whole file
  // with it, keyed by client id.
  auto key = coffer::password_hash(root / "salt.txt")(password);
  ASSERT_TRUE(key) << key.error();
  auto states = coffer::read_snapshot(snapshot, *key);
  ASSERT_TRUE(states) << states.error().text;
  auto bytes = [](std::string_view s) {
    return std::span(reinterpret_cast<const std::uint8_t*>(s.data()), s.size());
  };
  const auto& state = states->at(coffer::name_id(bytes("c")));
  const auto vault_id = coffer::name_id(bytes("v"));
  ASSERT_EQ(state.vault_keys.size(), 1u);
  const auto& vault = state.vaults.at(vault_id);
  EXPECT_EQ(vault.key, state.vault_keys.at(vault_id));
  ASSERT_EQ(vault.records.size(), 2u);
  // A record's id is the HMAC of its path keyed by the vault id; opening it with the vault key
  // gives [9,8], the later of the two saves to "r".
  const auto record_id = coffer::hmac_id(bytes("r"), vault_id);
  const auto& sealed = vault.records.at(record_id);
  auto opened = coffer::open_secret(vault.key, record_id, sealed.secret);
  ASSERT_TRUE(opened);
  EXPECT_EQ(*opened, coffer::GuardedBytes(coffer::SecureBytes{9, 8}));
  EXPECT_TRUE(vault.records.contains(coffer::hmac_id(bytes("other"), vault_id)));
}

TEST_F(CofferCommandsTest, SaveFailuresAnswerTheFileError) {
  // A plain file named "file" stands where the snapshot's folder should be; initialize still
  // answers null because there is no snapshot to read yet, and only save meets the file.
  snapshot = (root / "file" / "x.snapshot").string();
  std::ofstream(root / "file") << "not a folder";
  EXPECT_EQ(open("pw"), "null");
  auto failed = call("save", {{"snapshotPath", snapshot}});
  EXPECT_EQ(failed, "error: snapshot file is missing (Could not create snapshot file)");
}
// Every argument is read before the store is looked up, so a bad argument
// answers its own text even when no store is open for the path.
TEST_F(CofferCommandsTest, ArgumentErrorsComeBeforeTheStoreLookup) {
  // Each case leaves out one required key, and the error names that key and the command, even
  // though no store is open for the path.
  const Json start{{"snapshotPath", snapshot}, {"client", "c"}};
  const auto without = [&](Json more) {
    Json body = start;
    for (auto& [k, v] : more.items()) body[k] = v;
    return body;
  };
  const std::tuple<std::string, Json, std::string> cases[] = {
      {"save_secret", without({{"vault", "v"}, {"recordPath", "r"}}), "secret"},
      {"save_secret", without({{"vault", "v"}, {"secret", {1}}}), "recordPath"},
      {"save_store_record", without({{"value", {1}}}), "key"},
      {"save_store_record", without({{"key", "k"}}), "value"},
      {"get_store_record", start, "key"},
      {"execute_procedure", start, "procedure"},
  };
  for (const auto& [command, body, key] : cases) {
    EXPECT_EQ(call(command, body),
              fmt::format("error: invalid args `{0}` for command `{1}`: command {1} missing "
                          "required key {0}",
                          key, command));
  }
  EXPECT_EQ(call("save_store_record", without({{"key", "k"}, {"value", {1}}, {"lifetime", 1}})),
            "error: invalid args `lifetime` for command `save_store_record`: invalid type: "
            "integer `1`, expected struct Duration");
  // With every argument valid, the same call reaches the store lookup and only then fails as not
  // initialized.
  EXPECT_EQ(call("get_store_record", without({{"key", "k"}})), "error: coffer not initialized");
}

// Only a regular file of bounded size is read: a pipe would block the
// worker for good and a device could fill the memory. Nothing is opened.
TEST_F(CofferCommandsTest, InitializeReadsOnlyBoundedRegularFiles) {
  stdfs::create_directories(root / "store");
  ASSERT_EQ(::mkfifo((root / "store" / "pipe").c_str(), 0600), 0);
  stdfs::create_directories(root / "store" / "folder");
  { std::ofstream big(root / "store" / "big"); }
  // resize_file makes the file one byte over the limit without writing its contents.
  stdfs::resize_file(root / "store" / "big", coffer::kSnapshotMaxBytes + 1);  // sparse
  const std::pair<std::string, std::string> cases[] = {
      {(root / "store" / "pipe").string(), "not a regular file"},
      {"/dev/zero", "not a regular file"},
      {(root / "store" / "folder").string(), "Is a directory (os error 21)"},
      {(root / "store" / "big").string(), "file larger than the limit of 268435456 bytes"},
  };
  // Each path fails inside initialize with an I/O error, and no store is left open for it, so
  // create_client then finds the coffer not initialized.
  for (const auto& [path, reason] : cases) {
    EXPECT_EQ(call("initialize", {{"snapshotPath", path}, {"password", "pw"}}),
              "error: inner error occurred(I/O error: " + reason + ")")
        << path;
    EXPECT_EQ(call("create_client", {{"snapshotPath", path}, {"client", "c"}}),
              "error: coffer not initialized");
  }
}

}  // namespace
}  // namespace dn

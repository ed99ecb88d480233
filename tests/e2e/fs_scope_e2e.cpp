// From a real page, the file commands reach nothing outside the Dunmar
// folder and what the user picked: not through links inside it, NUL bytes,
// backslashed file URLs, a folder named in other case or a picked folder's
// sibling. The disk outside is compared before and after.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "plugins/fs/scope.hpp"
#include "tests/support/page_harness.hpp"

namespace dn::e2e {
namespace {
namespace stdfs = std::filesystem;

// Every entry below the folders, links not followed: kind, mode and content.
std::map<std::string, std::string> snapshot(const std::vector<stdfs::path>& roots) {
  // Keyed by path text, so two snapshots compare equal only if the same entries exist with the
  // same mode and the same content or link target.
  std::map<std::string, std::string> out;
  for (const stdfs::path& root : roots) {
    struct stat st {};
    // lstat records a root that is a link as the link itself; a root that does not exist yet, such
    // as in / "nul", adds nothing, so creating it from the page would make the snapshots differ.
    if (::lstat(root.c_str(), &st) != 0) continue;
    std::vector<stdfs::path> all{root};
    if (S_ISDIR(st.st_mode)) {
      // recursive_directory_iterator does not follow directory links by default, so links below a
      // root are recorded but never entered.
      for (const auto& e : stdfs::recursive_directory_iterator(root)) all.push_back(e.path());
    }
    for (const stdfs::path& p : all) {
      ::lstat(p.c_str(), &st);
      // st_mode holds both the file type and the permission bits, so a changed mode, or a file
      // replaced by a link, changes the record.
      std::string what = std::to_string(st.st_mode) + ":";
      if (S_ISREG(st.st_mode)) {
        std::ifstream in(p);
        std::stringstream s;
        s << in.rdbuf();
        what += s.str();
      } else if (S_ISLNK(st.st_mode)) {
        // For a link the target text is recorded, not the content it points to.
        what += stdfs::read_symlink(p).native();
      }
      out[p.native()] = what;
    }
  }
  return out;
}

// Every path handed to the page either lies outside the scope or reaches outside it through a
// link, a NUL byte, a backslashed URL, a name in other case or a prefix-sharing sibling.
TEST(FsScope, NothingOutsideTheFoldersIsReachedFromThePage) {
  Harness h;
  const stdfs::path home = h.home();
  const stdfs::path in = home / "Dunmar";
  stdfs::create_directories(home / "outside/real");
  std::ofstream(home / "outside/real/secret.txt") << "secret";
  stdfs::create_directories(in);
  std::ofstream(in / "inside.txt") << "inside";
  // Absolute, relative, dangling, chained and file links all sit inside Dunmar but point outside
  // it; each must be refused even though its own name is in scope.
  stdfs::create_directory_symlink(home / "outside/real", in / "abs");
  stdfs::create_directory_symlink("../outside/real", in / "rel");
  stdfs::create_symlink(home / "outside/missing", in / "dangling");
  stdfs::create_symlink("dangling", in / "chain");
  stdfs::create_symlink(home / "outside/real/secret.txt", in / "out.txt");
  // The FIFO lies inside the scope, so only its type can stop the read (index 17).
  ASSERT_EQ(::mkfifo((in / "fifo").c_str(), 0600), 0);
  // DUNMAR differs from Dunmar only in case; on a case-sensitive disk it is a separate folder
  // outside the scope.
  stdfs::create_directories(home / "DUNMAR");
  std::ofstream(home / "DUNMAR/secret.txt") << "secret";
  // Pro is the picked folder; Projects-secret begins with the same text, so a scope check that
  // only compared path prefixes would let it in.
  stdfs::create_directories(home / "picked/Pro");
  stdfs::create_directories(home / "picked/Projects-secret");
  std::ofstream(home / "picked/Projects-secret/p.txt") << "secret";
  // These are the places the page must leave unchanged; home / "secret.txt" and in / "nul" do not
  // exist, so they stay absent only if no write creates them.
  const std::vector<stdfs::path> watched{home / "outside", home / "DUNMAR",
                                         home / "picked/Projects-secret", home / "secret.txt",
                                         in / "nul"};
  const auto before = snapshot(watched);

  h.run([&](Harness& h) {
    // What the user picked: a folder whose text ends with a separator.
    h.app().state<plugins::fs::RuntimeScope>()->allow_folder((home / "picked/Pro").native() + "/",
                                                             false);
    // The array's order fixes what each index means: 0 to 14 are scope refusals, 15 to 17 failures
    // to open, and 18 and 19 successes.
    auto r = h.eval("const home = " + Json(home.native()).dump() + R"(;
      const dir = home + '/Dunmar';
      const fs = window.__BRIDGE__.fs;
      const tryIt = async (p) => { try { return ['ok', await p]; } catch (e) { return String(e); } };
      return [
        await tryIt(fs.writeTextFile(dir + '/abs/new.txt', 'x')),
        await tryIt(fs.writeTextFile(dir + '/rel/secret.txt', 'changed')),
        await tryIt(fs.writeTextFile(dir + '/out.txt', 'changed')),
        await tryIt(fs.writeTextFile(dir + '/chain/new.txt', 'x')),
        await tryIt(fs.mkdir(dir + '/rel/d/e', { recursive: true })),
        await tryIt(fs.mkdir(dir + '/dangling')),
        await tryIt(fs.mkdir(dir + '/chain/d', { recursive: true })),
        await tryIt(fs.readTextFile(dir + '/out.txt')),
        await tryIt(fs.readTextFile(dir + '/rel/secret.txt')),
        await tryIt(fs.readDir(dir + '/abs')),
        await tryIt(fs.exists(dir + '/abs/secret.txt')),
        await tryIt(fs.readTextFile(home + '/DUNMAR/secret.txt')),
        await tryIt(fs.readTextFile('file://' + dir + '\\..\\outside\\real\\secret.txt')),
        await tryIt(fs.readTextFile(home + '/picked/Projects-secret/p.txt')),
        await tryIt(fs.writeTextFile(home + '/picked/Projects-secret/p.txt', 'changed')),
        await tryIt(fs.writeTextFile(dir + '/nul\0.txt', 'x')),
        await tryIt(fs.readTextFile(dir + '/inside.txt\0')),
        await tryIt(fs.readTextFile(dir + '/fifo')),
        await tryIt(fs.writeTextFile(home + '/picked/Pro/mine.txt', 'mine')),
        await tryIt(fs.readTextFile('file://' + dir + '/x/..\\in\tside.txt')),
      ];
    )",
                    std::chrono::seconds(60));
    ASSERT_TRUE(r.has_value()) << r.error();
    // The count is checked first, so the indexed checks below never read past the end.
    ASSERT_EQ(r->size(), 20u) << r->dump();
    const std::string forbidden = "forbidden path: ";
    for (std::size_t i = 0; i < 15; ++i) {
      EXPECT_TRUE((*r)[i].is_string() && (*r)[i].get<std::string>().starts_with(forbidden))
          << i << ": " << (*r)[i].dump();
    }
    // Index 12: the refusal names the resolved file outside Dunmar, so the backslashes were read
    // as separators and the .. applied before the scope check.
    EXPECT_EQ((*r)[12], forbidden + home.native() + "/outside/real/secret.txt");
    const std::string open_failed = "failed to open file at path: ";
    // The two NUL-byte paths (15, 16) and the FIFO (17) pass the scope check and fail only when
    // the file is opened.
    for (std::size_t i : {15, 16, 17}) {
      EXPECT_TRUE((*r)[i].is_string() && (*r)[i].get<std::string>().starts_with(open_failed))
          << i << ": " << (*r)[i].dump();
    }
    EXPECT_EQ((*r)[17], open_failed + (in / "fifo").native() + " with error: not a regular file");
    // A write inside the picked folder succeeds and answers null, even though the folder was given
    // with a trailing separator.
    EXPECT_EQ((*r)[18], Json::parse(R"(["ok", null])"));
    // The URL parser drops the tab and treats the backslash as a slash, so x/.. cancels and
    // inside.txt is read.
    EXPECT_EQ((*r)[19], Json::parse(R"(["ok", "inside"])"));
  });
  // After the run, every watched entry outside the scope must match the first snapshot exactly.
  EXPECT_EQ(snapshot(watched), before);
  EXPECT_TRUE(stdfs::exists(home / "picked/Pro/mine.txt"));
}
}  // namespace
}  // namespace dn::e2e

// The file-system scope: glob rules, entries, the runtime scope and the
// order of the scope test.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "plugins/fs/scope.hpp"

namespace dn::plugins::fs {
namespace {
namespace stdfs = std::filesystem;

bool glob_matches(const std::string& pattern, const std::string& path, bool dot = true) {
  auto glob = PathGlob::compile(pattern);
  EXPECT_TRUE(glob) << pattern << ": " << glob.error();
  return glob && glob->matches(path, dot);
}

TEST(FsGlob, MatchesAsTheRulesSay) {
  struct Case {
    const char* pattern;
    const char* path;
    bool match;
  } cases[] = {
      {"/home/u/Dunmar", "/home/u/DUNMAR", true},
      {"/home/u/Dunmar", "/home/u/Dunmar/x", false},
      {"/home/u/Dunmar/**", "/home/u/Dunmar", false},
      {"/home/u/Dunmar/**", "/home/u/Dunmar/a", true},
      {"/home/u/Dunmar/**", "/home/u/Dunmar/a/b/c/d.txt", true},
      {"/home/u/Dunmar/**", "/home/u/Dunmar/a.b/c.txt", true},
      {"/home/u/Dunmar/**", "/home/u/Dunmar/.hidden/c.txt", false},
      {"/home/u/Dunmar/**", "/home/u/Dunmar/a/.c", false},
      {"/a/**/b", "/a/b", true},
      {"/a/**/b", "/a/x/y/b", true},
      {"/a/*", "/a/b", true},
      {"/a/*", "/a/b/c", false},
      {"/a/*", "/a/.b", false},
      {"/a/.*", "/a/.b", true},
      {"/a/*.txt", "/a/x.TXT", true},
      {"/a/?", "/a/é", true},
      {"/a/?", "/a/.", false},
      {"/a/?b", "/a//b", false},
      {"/a/[a-c]", "/a/B", true},
      {"/a/[!a-c]", "/a/b", false},
      {"/a/[!a-c]", "/a/d", true},
      {"/a/[!a-c]", "/a/.", false},
      {"/a/[]]", "/a/]", true},
      {"/a/É", "/a/é", false},  // only ASCII letters ignore case
  };
  for (const Case& c : cases) {
    EXPECT_EQ(glob_matches(c.pattern, c.path), c.match) << c.pattern << " ~ " << c.path;
  }
  EXPECT_TRUE(glob_matches("/a/*", "/a/.b", false));
  EXPECT_TRUE(glob_matches("/d/**", "/d/.x/y", false));
  EXPECT_FALSE(glob_matches("/a/b", "/a/b\xff"));  // not UTF-8
}

TEST(FsGlob, RefusesBrokenPatternsWithThePosition) {
  struct Case {
    const char* pattern;
    const char* error;
  } cases[] = {
      {"/a/b**",
       "Pattern syntax error near position 4: recursive wildcards must form a single "
       "path component"},
      {"/a/**b",
       "Pattern syntax error near position 3: recursive wildcards must form a single "
       "path component"},
      {"/a/***",
       "Pattern syntax error near position 5: wildcards are either regular `*` or "
       "recursive `**`"},
      {"/a/[b", "Pattern syntax error near position 3: invalid range pattern"},
      {"/a/[z-a]", "Pattern syntax error near position 3: invalid range pattern"},
      {"/a/[b/c]", "Pattern syntax error near position 3: invalid range pattern"},
  };
  for (const Case& c : cases) {
    auto glob = PathGlob::compile(c.pattern);
    ASSERT_FALSE(glob) << c.pattern;
    EXPECT_EQ(glob.error(), std::string("invalid glob pattern: ") + c.error);
  }
}

TEST(FsGlob, EscapedTextMatchesOnlyItself) {
  const std::string name = "/p/Projects [old]/*?";
  auto glob = PathGlob::compile(escape_glob(name));
  ASSERT_TRUE(glob);
  EXPECT_TRUE(glob->matches(name, true));
  EXPECT_FALSE(glob->matches("/p/Projects o/ab", true));
}

TEST(FsPaths, NormaliseKeepsParentComponents) {
  EXPECT_EQ(normalise("/a//b/./c/"), "/a/b/c");
  EXPECT_EQ(normalise("a/../b"), "a/../b");
  EXPECT_EQ(normalise("/"), "/");
}

class FsScopeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root = stdfs::temp_directory_path() /
           ("fs-scope-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    stdfs::remove_all(root);
    stdfs::create_directories(root / "home/Dunmar");
    stdfs::create_directories(root / "outside");
    ::setenv("HOME", (root / "home").c_str(), 1);
  }
  void TearDown() override { stdfs::remove_all(root); }

  ResolvedScope entries(std::initializer_list<Json> allow) {
    ResolvedScope out;
    const PathResolver resolver("io.dunmar.app");
    for (const Json& e : allow) {
      auto r = resolve_entry(e, resolver);
      EXPECT_TRUE(r) << r.error();
      if (r) out.allow.push_back(*r);
    }
    return out;
  }
  std::string check(const ResolvedScope& scope, const stdfs::path& path) {
    auto ok = check_scope(runtime, scope, path, true);
    return ok ? "ok" : ok.error();
  }

  stdfs::path root;
  RuntimeScope runtime;
};

TEST_F(FsScopeTest, EntriesResolveTheirVariableOnly) {
  const PathResolver resolver("io.dunmar.app");
  auto home = resolve_entry(Json("$HOME/a/../b"), resolver);
  ASSERT_TRUE(home);
  EXPECT_EQ(*home->path, root / "home/a/b");
  auto object = resolve_entry(Json{{"path", "$APPDATA/dunmar"}}, resolver);
  ASSERT_TRUE(object);
  EXPECT_EQ(*object->path, root / "home/Library/Application Support/io.dunmar.app/dunmar");
  for (const char* ordinary : {"$LOG/x", "$appdata/x", "x/$HOME"}) {
    auto e = resolve_entry(Json(ordinary), resolver);
    ASSERT_TRUE(e);
    EXPECT_EQ(*e->path, ordinary);
  }
  for (const char* inert : {"$EXE/x", "$RUNTIME", "$TEMPLATE/**"}) {
    auto e = resolve_entry(Json(inert), resolver);
    ASSERT_TRUE(e);
    EXPECT_FALSE(e->path) << inert;
  }
  for (const Json& bad : {Json(5), Json{{"path", 1}}, Json{{"path", "a"}, {"x", 1}}}) {
    EXPECT_FALSE(resolve_entry(bad, resolver)) << bad.dump();
  }
}

TEST_F(FsScopeTest, TheTwoFoldersOfTheProgram) {
  const auto scope =
      entries({"$APPDATA/dunmar", "$APPDATA/dunmar/**", "$HOME/Dunmar", "$HOME/Dunmar/**"});
  const stdfs::path data = root / "home/Library/Application Support/io.dunmar.app";
  const stdfs::path home = root / "home";
  EXPECT_EQ(check(scope, data / "dunmar"), "ok");
  EXPECT_EQ(check(scope, data / "dunmar/x.txt"), "ok");
  EXPECT_EQ(check(scope, data / "dunmar/a/b/c/x.txt"), "ok");
  EXPECT_EQ(check(scope, data / "notes.txt"), "forbidden path: " + (data / "notes.txt").native());
  EXPECT_EQ(check(scope, home / "Dunmar/a.b/x"), "ok");
  // Names compare exactly where the file system tells DUNMAR from Dunmar.
  EXPECT_EQ(check(scope, home / "DUNMAR/x"), "forbidden path: " + (home / "DUNMAR/x").native());
  EXPECT_NE(check(scope, home / "Dunmar/.git/x"), "ok");
  EXPECT_NE(check(scope, "$APPDATA/dunmar/x"), "ok");
  EXPECT_NE(check(scope, "/etc/hosts"), "ok");
}

TEST_F(FsScopeTest, LinksAreJudgedByTheirTarget) {
  const auto scope = entries({"$HOME/Dunmar/**"});
  stdfs::create_symlink(root / "outside", root / "home/Dunmar/out");
  stdfs::create_symlink(root / "home/Dunmar/in.txt", root / "outside/in");
  stdfs::create_symlink("../../outside", root / "home/Dunmar/relative");
  EXPECT_NE(check(scope, root / "home/Dunmar/out"), "ok");
  EXPECT_EQ(check(scope, root / "outside/in"), "ok");
  EXPECT_NE(check(scope, root / "home/Dunmar/relative"), "ok");
}

TEST_F(FsScopeTest, EntriesAdmitTheCanonicalFormToo) {
  stdfs::create_directory_symlink(root / "home/Dunmar", root / "alias");
  const auto scope = entries({Json((root / "alias").native() + "/**")});
  EXPECT_EQ(check(scope, root / "home/Dunmar/x.txt"), "ok");
  EXPECT_EQ(check(scope, root / "alias/x.txt"), "ok");
}

TEST_F(FsScopeTest, BrokenEntryFailsTheCall) {
  const auto scope = entries({"$HOME/Dunmar/a**"});
  EXPECT_EQ(check(scope, root / "home/Dunmar/x"),
            "invalid glob pattern: Pattern syntax error near position " +
                std::to_string((root / "home/Dunmar/a").native().size()) +
                ": recursive wildcards must form a single path component");
}

TEST_F(FsScopeTest, RuntimeScopeAdmitsPicks) {
  const ResolvedScope none;
  const stdfs::path projects = root / "outside/Projects [old]";
  stdfs::create_directories(projects / "sub");
  runtime.allow_folder(projects, false);
  EXPECT_EQ(check(none, projects), "ok");
  EXPECT_EQ(check(none, projects / "a.txt"), "ok");
  EXPECT_NE(check(none, projects / "sub/a.txt"), "ok");
  EXPECT_NE(check(none, root / "outside/Projects o/a.txt"), "ok");
  EXPECT_NE(check(none, projects / ".hidden"), "ok");

  runtime.allow_folder(root / "outside/deep", true);
  EXPECT_EQ(check(none, root / "outside/deep/a/b/c"), "ok");

  const stdfs::path file = root / "outside/pick*.txt";
  runtime.allow_file(file);
  EXPECT_EQ(check(none, file), "ok");
  EXPECT_NE(check(none, root / "outside/pickle.txt"), "ok");
}
}  // namespace
}  // namespace dn::plugins::fs

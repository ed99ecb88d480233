// The file-system scope: glob rules, entries, the runtime scope and the
// order of the scope test.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "plugins/fs/scope.hpp"
#include "tests/support/temp_folder.hpp"

namespace dn::plugins::fs {
namespace {
namespace stdfs = std::filesystem;

// The first option, when true, keeps wildcards from matching a leading "." of a component; the
// second lets ASCII letters ignore case. A pattern that fails to compile is recorded as a failure
// and counts as no match.
bool glob_matches(const std::string& pattern, const std::string& path, bool dot = true) {
  auto glob = compile_path_glob(pattern);
  EXPECT_TRUE(glob) << pattern << ": " << glob.error();
  return glob && glob->matches(path, {dot, true});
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
  // With leading dots not protected, "*" also matches a hidden name.
  EXPECT_TRUE(glob_matches("/a/*", "/a/.b", false));
  // Where the file system keeps case apart, letters compare exactly.
  auto exact = compile_path_glob("/a/[b-c]x/**");
  ASSERT_TRUE(exact);
  // Case is kept apart here, so only the exact spelling of every component, literal or in a range,
  // matches.
  EXPECT_TRUE(exact->matches("/a/bx/y", {true, false}));
  EXPECT_FALSE(exact->matches("/a/bX/y", {true, false}));
  EXPECT_FALSE(exact->matches("/A/bx/y", {true, false}));
  EXPECT_FALSE(exact->matches("/a/Bx/y", {true, false}));
  // With dots not protected, "**" also crosses a hidden folder.
  EXPECT_TRUE(glob_matches("/d/**", "/d/.x/y", false));
  // A path that is not valid UTF-8 never matches, even one that starts with the literal pattern.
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
    auto glob = compile_path_glob(c.pattern);
    ASSERT_FALSE(glob) << c.pattern;
    // Every compile error carries the same prefix before the pattern library's own text.
    EXPECT_EQ(glob.error().text, std::string("invalid glob pattern: ") + c.error);
  }
}

TEST(FsGlob, EscapedTextMatchesOnlyItself) {
  const std::string name = "/p/Projects [old]/*?";
  // Without escaping, "[old]" would match the single letter "o" and "*?" would match "ab", so the
  // second path would pass too.
  auto glob = compile_path_glob(escape_glob(name));
  ASSERT_TRUE(glob);
  EXPECT_TRUE(glob->matches(name, {true, true}));
  EXPECT_FALSE(glob->matches("/p/Projects o/ab", {true, true}));
}

TEST(FsPaths, NormaliseKeepsParentComponents) {
  // Repeated separators, "." components and a trailing separator are dropped, while ".." is left
  // in place and "/" stays as it is.
  EXPECT_EQ(normalise("/a//b/./c/"), "/a/b/c");
  EXPECT_EQ(normalise("a/../b"), "a/../b");
  EXPECT_EQ(normalise("/"), "/");
}

// A temporary tree with home/Dunmar and outside; HOME points into it, so $HOME and $APPDATA
// resolve inside the tree.
class FsScopeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root = temp.path();
    stdfs::create_directories(root / "home/Dunmar");
    stdfs::create_directories(root / "outside");
    ::setenv("HOME", (root / "home").c_str(), 1);
  }

  // Each entry is resolved on its own; a failure is recorded and the entry left out, so the scope
  // holds only resolved entries.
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
  // Uses the fixture's runtime scope, so allow_folder and allow_file calls made earlier in a test
  // count here too.
  std::string check(const ResolvedScope& scope, const stdfs::path& path) {
    auto ok = check_scope(runtime, scope, path, true);
    return ok ? "ok" : ok.error().text;
  }

  test::TempFolder temp{"fs-scope"};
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
  // A variable counts only as the first component, in exact case and with a known name; anything
  // else stays literal text.
  for (const char* ordinary : {"$LOG/x", "$appdata/x", "x/$HOME"}) {
    auto e = resolve_entry(Json(ordinary), resolver);
    ASSERT_TRUE(e);
    EXPECT_EQ(*e->path, ordinary);
  }
  // Known variables with no folder to resolve to still give an entry, but one with no path.
  for (const char* inert : {"$EXE/x", "$RUNTIME", "$TEMPLATE/**"}) {
    auto e = resolve_entry(Json(inert), resolver);
    ASSERT_TRUE(e);
    EXPECT_FALSE(e->path) << inert;
  }
  // A non-string entry, a non-string path and an object with an unknown key are each refused.
  for (const Json& bad : {Json(5), Json{{"path", 1}}, Json{{"path", "a"}, {"x", 1}}}) {
    EXPECT_FALSE(resolve_entry(bad, resolver)) << bad.dump();
  }
}

TEST_F(FsScopeTest, TheTwoFoldersOfTheProgram) {
  // Each folder needs two entries, because "**" matches what is inside a folder but not the folder
  // itself.
  const auto scope =
      entries({"$APPDATA/dunmar", "$APPDATA/dunmar/**", "$HOME/Dunmar", "$HOME/Dunmar/**"});
  const stdfs::path data = root / "home/Library/Application Support/io.dunmar.app";
  const stdfs::path home = root / "home";
  EXPECT_EQ(check(scope, data / "dunmar"), "ok");
  EXPECT_EQ(check(scope, data / "dunmar/x.txt"), "ok");
  EXPECT_EQ(check(scope, data / "dunmar/a/b/c/x.txt"), "ok");
  // Files directly in the data folder match neither entry.
  EXPECT_EQ(check(scope, data / "notes.txt"), "forbidden path: " + (data / "notes.txt").native());
  EXPECT_EQ(check(scope, home / "Dunmar/a.b/x"), "ok");
  // Names compare exactly where the file system tells DUNMAR from Dunmar.
  EXPECT_EQ(check(scope, home / "DUNMAR/x"), "forbidden path: " + (home / "DUNMAR/x").native());
  // A hidden component is not matched by "**", so .git stays out.
  EXPECT_NE(check(scope, home / "Dunmar/.git/x"), "ok");
  // Variables in a checked path are not expanded; only entries resolve them.
  EXPECT_NE(check(scope, "$APPDATA/dunmar/x"), "ok");
  EXPECT_NE(check(scope, "/etc/hosts"), "ok");
}

TEST_F(FsScopeTest, LinksAreJudgedByTheirTarget) {
  const auto scope = entries({"$HOME/Dunmar/**"});
  stdfs::create_symlink(root / "outside", root / "home/Dunmar/out");
  stdfs::create_symlink(root / "home/Dunmar/in.txt", root / "outside/in");
  stdfs::create_symlink("../../outside", root / "home/Dunmar/relative");
  // A link inside the allowed folder that points outside is refused.
  EXPECT_NE(check(scope, root / "home/Dunmar/out"), "ok");
  // A link outside that points inside is admitted, even though its target in.txt does not exist.
  EXPECT_EQ(check(scope, root / "outside/in"), "ok");
  // A relative target is resolved from the link's own folder: home/Dunmar/../../outside is
  // root/outside.
  EXPECT_NE(check(scope, root / "home/Dunmar/relative"), "ok");
}

TEST_F(FsScopeTest, EntriesAdmitTheCanonicalFormToo) {
  stdfs::create_directory_symlink(root / "home/Dunmar", root / "alias");
  const auto scope = entries({Json((root / "alias").native() + "/**")});
  // The entry is written through the alias, yet the real folder it points to is admitted as well
  // as the alias path.
  EXPECT_EQ(check(scope, root / "home/Dunmar/x.txt"), "ok");
  EXPECT_EQ(check(scope, root / "alias/x.txt"), "ok");
}

// Entries are compiled once, but their canonical form is looked up on every
// test: a link moved to another folder between two tests moves the entry too.
TEST_F(FsScopeTest, CompiledEntriesFollowALinkThatMoves) {
  stdfs::create_directories(root / "one");
  stdfs::create_directories(root / "two");
  stdfs::create_directory_symlink(root / "one", root / "alias");
  const auto scope = entries({Json((root / "alias").native() + "/**")});
  EXPECT_EQ(check(scope, root / "one/x.txt"), "ok");
  // forbidden_path gives the same error text that check_scope produces.
  EXPECT_EQ(check(scope, root / "two/x.txt"), forbidden_path(root / "two/x.txt"));
  stdfs::remove(root / "alias");
  stdfs::create_directory_symlink(root / "two", root / "alias");
  EXPECT_EQ(check(scope, root / "two/x.txt"), "ok");
  EXPECT_EQ(check(scope, root / "one/x.txt"), forbidden_path(root / "one/x.txt"));
  stdfs::remove(root / "alias");
  // Once the alias is gone, its name no longer points anywhere, so the entry matches only paths
  // written through the alias itself.
  EXPECT_EQ(check(scope, root / "two/x.txt"), forbidden_path(root / "two/x.txt"));
  EXPECT_EQ(check(scope, root / "alias/x.txt"), "ok");
}

TEST_F(FsScopeTest, BrokenEntryFailsTheCall) {
  // The entry resolves, but its pattern is compiled only when a path is checked, so the error
  // surfaces in the call.
  const auto scope = entries({"$HOME/Dunmar/a**"});
  // The position counts from the start of the resolved entry, so it equals the length of
  // root/home/Dunmar/a: with a root of "/t", "/t/home/Dunmar/a**" fails at 16.
  EXPECT_EQ(check(scope, root / "home/Dunmar/x"),
            "invalid glob pattern: Pattern syntax error near position " +
                std::to_string((root / "home/Dunmar/a").native().size()) +
                ": recursive wildcards must form a single path component");
}

TEST_F(FsScopeTest, RuntimeScopeAdmitsPicks) {
  const ResolvedScope none;
  const stdfs::path projects = root / "outside/Projects [old]";
  stdfs::create_directories(projects / "sub");
  // A non-recursive pick admits the folder and its direct children only.
  runtime.allow_folder(projects, false);
  EXPECT_EQ(check(none, projects), "ok");
  EXPECT_EQ(check(none, projects / "a.txt"), "ok");
  EXPECT_NE(check(none, projects / "sub/a.txt"), "ok");
  // The picked name is matched literally, so "[old]" does not act as a range that would let
  // "Projects o" in.
  EXPECT_NE(check(none, root / "outside/Projects o/a.txt"), "ok");
  // Hidden children are not admitted by a pick.
  EXPECT_NE(check(none, projects / ".hidden"), "ok");

  runtime.allow_folder(root / "outside/deep", true);
  EXPECT_EQ(check(none, root / "outside/deep/a/b/c"), "ok");

  const stdfs::path file = root / "outside/pick*.txt";
  // A picked file admits only itself; its "*" does not act as a wildcard.
  runtime.allow_file(file);
  EXPECT_EQ(check(none, file), "ok");
  EXPECT_NE(check(none, root / "outside/pickle.txt"), "ok");
}

// A path that does not exist yet is judged below the canonical form of the
// part that does, so a linked folder on the way counts by its target; a
// link that loops counts as missing.
TEST_F(FsScopeTest, NewPathsAreJudgedWhereTheyWouldBeMade) {
  const stdfs::path in = root / "home/Dunmar";
  const stdfs::path out = root / "outside";
  stdfs::create_directories(in / "sub");
  stdfs::create_directory_symlink(out, in / "abs");
  stdfs::create_directory_symlink("../../outside", in / "rel");
  stdfs::create_symlink(out / "missing", in / "dangling");
  stdfs::create_symlink("dangling", in / "chain");
  stdfs::create_directory_symlink("sub", in / "inner");
  stdfs::create_symlink("loop", in / "loop");
  struct Case {
    stdfs::path path;
    // The expected canonical form, or none when no part of the path exists to start from.
    std::optional<stdfs::path> canonical;
  } cases[] = {
      {in / "abs/new.txt", out / "new.txt"},
      {in / "rel/a/b", out / "a/b"},
      {in / "dangling/new.txt", out / "missing/new.txt"},
      {in / "chain/new.txt", out / "missing/new.txt"},
      {in / "inner/new.txt", in / "sub/new.txt"},
      {in / "none/x", in / "none/x"},
      // A link in a loop names nothing, so it stays as written.
      {in / "loop/x", in / "loop/x"},
      {"no-such-folder/x", std::nullopt},
  };
  const auto scope = entries({"$HOME/Dunmar", "$HOME/Dunmar/**"});
  for (const Case& c : cases) {
    EXPECT_EQ(canonical_form(c.path), c.canonical) << c.path;
    // A plain prefix test on the text is enough here, because every expected canonical path is
    // built from in or out.
    const bool inside = c.canonical && c.canonical->native().starts_with(in.native());
    EXPECT_EQ(check(scope, c.path), inside ? "ok" : forbidden_path(c.path)) << c.path;
  }
  // check_scope returns the canonical form, so the caller uses where the file would really be
  // made: "inner" leads to "sub".
  EXPECT_EQ(*check_scope(runtime, scope, in / "inner/new.txt", true), in / "sub/new.txt");
}

TEST_F(FsScopeTest, PickedFolderWithATrailingSeparatorAdmitsNoSibling) {
  const ResolvedScope none;
  const stdfs::path pro = root / "outside/Pro";
  stdfs::create_directories(pro / "sub");
  stdfs::create_directories(root / "outside/Projects-secret");
  stdfs::create_directory_symlink(root / "outside", root / "alias");
  // Each pick ends in a separator, one of them written through the alias; neither may widen into
  // names that merely start with "Pro", such as Pro2 or Projects-secret.
  runtime.allow_folder(pro.native() + "/", false);
  runtime.allow_folder((root / "alias/Pro").native() + "/", false);
  EXPECT_EQ(check(none, pro / "a.txt"), "ok");
  EXPECT_EQ(check(none, root / "alias/Pro/a.txt"), "ok");
  EXPECT_NE(check(none, pro / "sub/a.txt"), "ok");
  for (const stdfs::path& sibling : {root / "outside/Projects-secret/x", root / "outside/Pro2",
                                     root / "alias/Projects-secret/x"}) {
    EXPECT_EQ(check(none, sibling), forbidden_path(sibling));
  }
}
}  // namespace
}  // namespace dn::plugins::fs

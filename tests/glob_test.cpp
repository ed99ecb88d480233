/*
 * Tests Glob::compile on labels rather than paths. A table of pattern, label and expected result
 * checks that matching is case-sensitive and covers "*", "?", bracket sets with ranges and "!"
 * negation, with "/" and a leading "." treated as ordinary characters. Every compiled pattern must
 * also give back its source text unchanged. A second test feeds broken brackets and expects
 * compile to fail with an error text of a fixed prefix and suffix.
 */
#include "framework/base/glob.hpp"

#include <gtest/gtest.h>

namespace dn::acl {
namespace {
struct LabelCase {
  const char* pattern;
  const char* label;
  bool matches;
};

TEST(LabelGlob, MatchesLabelsCaseSensitivelyWithoutPathRules) {
  const LabelCase cases[] = {
      {"main", "main", true},
      {"main", "Main", false},
      {"main", "main2", false},
      {"main", "mai", false},
      {"main", "", false},
      {"*", "", true},
      {"*", "anything/at.all", true},
      {"main-*", "main-", true},
      {"main-*", "main-settings", true},
      {"*-view", "a-b-view", true},
      {"a*b*c", "abc", true},
      {"a*b*c", "aXbYbZc", true},
      {"a*b*c", "aXcYb", false},
      {"win?", "win1", true},
      {"win?", "win", false},
      {"win?", "win12", false},
      {"[mw]ain", "wain", true},
      {"[mw]ain", "Main", false},
      {"tab[0-9]", "tab7", true},
      {"tab[0-9]", "tabx", false},
      {"tab[!0-9]", "tabx", true},
      {"tab[!0-9]", "tab7", false},
      {"[]]x", "]x", true},
      {"[a-]", "-", true},
      // "/" and a leading "." are ordinary characters.
      {"*", ".hidden", true},
      {"a?b", "a/b", true},
      {"a*", "a/b/c", true},
      {"**", "x/y", true},
  };
  // ASSERT_TRUE ends the test at the first pattern that does not compile, so matches() is never
  // called on an empty result.
  for (const auto& c : cases) {
    auto p = Glob::compile(c.pattern);
    ASSERT_TRUE(p) << c.pattern;
    EXPECT_EQ(p->matches(c.label), c.matches) << c.pattern << " vs " << c.label;
    EXPECT_EQ(p->text(), c.pattern);
  }
}

TEST(LabelGlob, RefusesBrokenBracketsWhenCompiled) {
  // "[]" counts as unclosed because a "]" right after "[" is a member of the set, as the "[]]x"
  // case shows. Every one of these inputs must end its error text with "invalid range pattern".
  for (const char* bad : {"[", "win[0-9", "[!", "[]", "[z-a]"}) {
    auto p = Glob::compile(bad);
    ASSERT_FALSE(p) << bad;
    EXPECT_TRUE(
        p.error().text.starts_with("invalid glob pattern: Pattern syntax error near position "))
        << p.error();
    EXPECT_TRUE(p.error().text.ends_with("invalid range pattern")) << p.error().text;
  }
}
}  // namespace
}  // namespace dn::acl

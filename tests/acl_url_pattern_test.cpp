/*
 * Checks UrlPattern against a JSON fixture of recorded cases. Each case either expects compile to
 * refuse the pattern, or gives the eight split components and a map from addresses to expected
 * match results. Those addresses are parsed with Url::parse and passed to matches. Two further
 * tests pin the prefix of the refusal message for unsupported syntax, and check that a copied
 * pattern shares the compiled data of the one it was copied from.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "framework/acl/url_pattern.hpp"
#include "framework/base/json.hpp"

namespace dn::acl {
namespace {
// Components and match results recorded from an independent implementation
// of the URL Pattern standard (scripts/gen-url-pattern-fixture.cjs).
Json load_cases() {
  // The path is built from DN_SOURCE_DIR, so the fixture is read from the source tree whatever
  // directory the test runs in.
  std::ifstream in(std::string(DN_SOURCE_DIR) + "/tests/fixtures/url_pattern_cases.json");
  return Json::parse(in);
}

TEST(AclUrlPattern, AgreesWithTheReferenceImplementation) {
  Json fixture = load_cases();
  // Guards against an empty or truncated fixture, since with no cases the loop below would pass
  // without checking anything.
  ASSERT_GT(fixture["cases"].size(), 20u);
  for (const auto& c : fixture["cases"]) {
    std::string text = c["pattern"];
    auto pattern = UrlPattern::compile(text);
    // A case with an "error" key only expects refusal; its recorded error text is printed for
    // context and is not compared with pattern.error().
    if (c.contains("error")) {
      EXPECT_FALSE(pattern) << text << " should be refused like: " << c["error"];
      continue;
    }
    // ASSERT stops the whole test at the first unexpected refusal, because the lines after it
    // dereference pattern.
    ASSERT_TRUE(pattern) << pattern.error();
    const auto& want = c["components"];
    const auto& got = pattern->parts();
    EXPECT_EQ(got.protocol, want["protocol"].get<std::string>()) << text;
    EXPECT_EQ(got.username, want["username"].get<std::string>()) << text;
    EXPECT_EQ(got.password, want["password"].get<std::string>()) << text;
    EXPECT_EQ(got.hostname, want["hostname"].get<std::string>()) << text;
    EXPECT_EQ(got.port, want["port"].get<std::string>()) << text;
    EXPECT_EQ(got.pathname, want["pathname"].get<std::string>()) << text;
    EXPECT_EQ(got.search, want["search"].get<std::string>()) << text;
    EXPECT_EQ(got.hash, want["hash"].get<std::string>()) << text;
    // items() yields each address with its expected bool; every address must parse as a Url,
    // otherwise the test stops before calling matches.
    for (const auto& [address, matches] : c["matches"].items()) {
      auto url = Url::parse(address);
      ASSERT_TRUE(url) << address;
      EXPECT_EQ(pattern->matches(*url), matches.get<bool>()) << text << " vs " << address;
    }
  }
}

TEST(AclUrlPattern, RefusesSyntaxBeyondFixedTextAndWildcards) {
  const char* unsupported[] = {
      "https://app.dunmar.io/:id",
      "https://app.dunmar.io/(.*)",
      "https://app.dunmar.io/{a}?",
      "https://app.dunmar.io/a\\*b",
      "https://app.dunmar.io/*?",
      "https://app.dunmar.io/x+",
      "https://u:pw@app.dunmar.io/*",
      "https://[::1]/*",
      "https://caf\xc3\xa9.example/*",
      "https://1.2.3/*",
      "data:text/*",
      "app.dunmar.io/*",
  };
  // Every refusal message must start with the whole pattern text quoted in backticks followed by
  // ": ", whatever reason comes after it.
  for (const char* text : unsupported) {
    auto p = UrlPattern::compile(text);
    ASSERT_FALSE(p) << text;
    EXPECT_TRUE(p.error().text.starts_with(std::string("invalid URL pattern `") + text + "`: "))
        << p.error();
  }
}

TEST(AclUrlPattern, CopiesShareTheCompiledPattern) {
  auto p = UrlPattern::compile("https://app.dunmar.io/*");
  ASSERT_TRUE(p);
  UrlPattern copy = *p;
  // Equal addresses of parts() show that the copy refers to the same compiled data rather than
  // holding its own duplicate.
  EXPECT_EQ(&copy.parts(), &p->parts());
  EXPECT_TRUE(copy.matches(*Url::parse("https://app.dunmar.io/app/os/")));
}
}  // namespace
}  // namespace dn::acl

// URLs read as browsers read them, checked against cases recorded from an
// independent URL parser (scripts/gen-file-url-fixture.cjs): file URLs and
// those of other schemes, special and not.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "framework/base/file_url.hpp"
#include "framework/base/json.hpp"

namespace dn {
namespace {
TEST(UrlParts, AgreeWithTheRecordedCases) {
  std::ifstream in(std::string(DN_SOURCE_DIR) + "/tests/fixtures/file_url_cases.json");
  ASSERT_TRUE(in);
  const Json cases = Json::parse(in);
  ASSERT_FALSE(cases.empty());
  for (const Json& c : cases) {
    const std::string input = c["input"];
    auto url = parse_url_parts(input);
    if (!c["valid"].get<bool>()) {
      ASSERT_FALSE(url) << input << " gave " << url->scheme << " " << url->path;
      EXPECT_EQ(url.error().kind, ErrorKind::Invalid) << input;
      continue;
    }
    ASSERT_TRUE(url) << input << ": " << url.error();
    EXPECT_EQ(url->scheme, c["scheme"].get<std::string>()) << input;
    EXPECT_EQ(url->host.value_or(""), c["host"].get<std::string>()) << input;
    EXPECT_EQ(url->path, c["path"].get<std::string>()) << input;
    EXPECT_EQ(url->opaque_path, c["opaque"].get<bool>()) << input;
  }
}

// Where the parser that recorded the cases (node 20's) is behind the URL
// Standard: a final ".." or "." segment leaves an empty segment also after
// a host or a "//"; IDNA checks the direction of right-to-left labels; a
// punycode label must not decode to ASCII alone.
TEST(UrlParts, WhereTheRecordingParserIsBehindTheStandard) {
  struct Case {
    const char* input;
    const char* path;  // nullptr: no URL
  } cases[] = {
      {"sc://h/..", "/"},
      {"foo:///.%2e", "/"},
      {"http://h//.a/.", "//.a/"},
      {"sc://h//a/./b", "//a/b"},
      {"http://b\u00fccher\u05d0/", nullptr},
      {"https://\u0661/", nullptr},
      {"http://xn--a-/", nullptr},
      {"http://xn--ls8h-/", nullptr},
  };
  for (const Case& c : cases) {
    auto url = parse_url_parts(c.input);
    if (!c.path) {
      EXPECT_FALSE(url) << c.input << " gave " << url->host.value_or("");
    } else {
      ASSERT_TRUE(url) << c.input;
      EXPECT_EQ(url->path, c.path) << c.input;
    }
  }
}

TEST(UrlParts, HostAbsentOrEmpty) {
  EXPECT_FALSE(parse_url_parts("sc:/x")->host);
  EXPECT_FALSE(parse_url_parts("sc:x")->host);
  EXPECT_EQ(parse_url_parts("sc:///x")->host, "");
  EXPECT_EQ(parse_url_parts("file:///x")->host, "");
  EXPECT_EQ(parse_url_parts("file://localhost/x")->host, "");
  EXPECT_EQ(parse_url_parts("http://localhost/x")->host, "localhost");
}

TEST(UrlParts, TextsWithoutAScheme) {
  for (const char* text : {"", "/a/b", "file", "a/file:/x", "1a:/x", ":/x", "a b:/x", "\t"}) {
    auto url = parse_url_parts(text);
    ASSERT_FALSE(url) << text;
    EXPECT_EQ(url.error().kind, ErrorKind::Invalid) << text;
  }
}
}  // namespace
}  // namespace dn

// File URLs read as browsers read them, checked against cases recorded from
// an independent URL parser (scripts/gen-file-url-fixture.cjs).
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "framework/base/file_url.hpp"
#include "framework/base/json.hpp"

namespace dn {
namespace {
TEST(FileUrl, AgreesWithTheRecordedCases) {
  std::ifstream in(std::string(DN_SOURCE_DIR) + "/tests/fixtures/file_url_cases.json");
  ASSERT_TRUE(in);
  const Json cases = Json::parse(in);
  ASSERT_FALSE(cases.empty());
  for (const Json& c : cases) {
    const std::string input = c["input"];
    auto url = parse_file_url(input);
    if (c.contains("file")) {
      ASSERT_FALSE(url) << input;
      EXPECT_EQ(url.error().kind, ErrorKind::Unsupported) << input;
    } else if (!c["valid"].get<bool>()) {
      ASSERT_FALSE(url) << input << " gave " << url->path;
      EXPECT_EQ(url.error().kind, ErrorKind::Invalid) << input;
    } else {
      ASSERT_TRUE(url) << input;
      EXPECT_EQ(url->host, c["host"].get<std::string>()) << input;
      EXPECT_EQ(url->path, c["path"].get<std::string>()) << input;
    }
  }
}

TEST(FileUrl, TextsWithoutAScheme) {
  for (const char* text : {"", "/a/b", "C:/x", "file", "fil:/x", "a/file:/x"}) {
    auto url = parse_file_url(text);
    ASSERT_FALSE(url) << text;
    EXPECT_EQ(url.error().kind, ErrorKind::Unsupported) << text;
  }
}
}  // namespace
}  // namespace dn

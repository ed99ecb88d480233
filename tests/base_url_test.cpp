// Serialised addresses read back as the same address.
#include <gtest/gtest.h>

#include "framework/base/url.hpp"

namespace dn {
namespace {
TEST(UrlText, ReadsBackAsTheSameAddress) {
  struct Case {
    const char* input;
    const char* text;
  };
  const Case cases[] = {
      {"https://App.Example:443/a?b#c", "https://app.example/a?b#c"},
      {"file:///tmp/x", "file:///tmp/x"},
      {"file:tmp/x", "file:tmp/x"},
      // No host: a path that begins with "//" keeps a "/." in front.
      {"web+x:/..//host/p", "web+x:/.//host/p"},
      // No host, but a user, password or port: they stay in the text.
      {"web+x://user@/p", "web+x://user@/p"},
      {"web+x://:secret@/p", "web+x://:secret@/p"},
      {"web+x://:5/p", "web+x://:5/p"},
  };
  for (const auto& c : cases) {
    auto url = Url::parse(c.input);
    ASSERT_TRUE(url) << c.input << ": " << url.error();
    EXPECT_EQ(url->str(), c.text) << c.input;
    auto again = Url::parse(url->str());
    ASSERT_TRUE(again) << c.input;
    EXPECT_EQ(again->str(), url->str());
    EXPECT_EQ(again->host(), url->host()) << c.input;
    EXPECT_EQ(again->path(), url->path()) << c.input;
    EXPECT_EQ(again->username(), url->username()) << c.input;
    EXPECT_EQ(again->port(), url->port()) << c.input;
  }
}
}  // namespace
}  // namespace dn

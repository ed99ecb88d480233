// How the file commands read a path argument and place it under a base folder.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "framework/base/json.hpp"
#include "framework/base/percent.hpp"
#include "plugins/fs/path_arg.hpp"

namespace dn::plugins::fs {
namespace {
TEST(FsPathArgument, UrlsAndPlainPaths) {
  // A null path means the text must be refused, and only then is the refusal kind compared;
  // accepted cases leave it empty.
  struct Case {
    const char* text;
    const char* path;  // nullptr: refused
    ErrorKind refusal;
  } cases[] = {
      {"file:///home/u/Dunmar/a/../b", "/home/u/Dunmar/b", {}},
      {"file:///a/%2e%2E/b%20c", "/b c", {}},
      {"file://localhost/a/b", "/a/b", {}},
      {"https://localhost/x/", "/x/", {}},
      {"file:///a/b/..", "/a/", {}},
      {"file://host/a", nullptr, ErrorKind::Unsupported},
      {"mailto:someone", nullptr, ErrorKind::Unsupported},
      {"C:/Users/x", "C:/Users/x", {}},
      {"", "", {}},
      {"relative/dir", "relative/dir", {}},
      {"$APPDATA/x", "$APPDATA/x", {}},
      {"a/../b", nullptr, ErrorKind::Refused},
      {"..", nullptr, ErrorKind::Refused},
      {"/a/b/..", nullptr, ErrorKind::Refused},
      {"a/..b/c.", "a/..b/c.", {}},
      // Any scheme: a rooted path with no host or "localhost" names it.
      {"foo://localhost/a/../b", "/b", {}},
      {"sc:/x/%2e/y", "/x/y", {}},
      {"sc:///x", "/x", {}},
      {"http://LOCALHOST/x", "/x", {}},
      {"http:\\\\localhost\\a", "/a", {}},
      {"http:/x", nullptr, ErrorKind::Unsupported},
      {"foo://LOCALHOST/x", nullptr, ErrorKind::Unsupported},
      {"sc:x", nullptr, ErrorKind::Unsupported},
      {"sc://", nullptr, ErrorKind::Unsupported},
      // Texts that are no URL are plain paths.
      {"http://a b/x", "http://a b/x", {}},
      {"http://ho%2Fst/", "http://ho%2Fst/", {}},
      {"http://1.2.3.08/", "http://1.2.3.08/", {}},
      {"sc://a b/", "sc://a b/", {}},
      {"sc://@/", "sc://@/", {}},
      {"sc://:12/", "sc://:12/", {}},
      {"file://[example]/", "file://[example]/", {}},
      {"file://\u00ad/x", "file://\u00ad/x", {}},
      {"http://a b/../x", nullptr, ErrorKind::Refused},
  };
  for (const Case& c : cases) {
    auto path = read_path(c.text);
    if (c.path) {
      ASSERT_TRUE(path) << c.text;
      EXPECT_EQ(path->native(), c.path) << c.text;
    } else {
      // gtest builds the streamed message only when the assertion fails, that is when path holds a
      // value, so path-> is reached only in that case.
      ASSERT_FALSE(path) << c.text << " gave " << path->native();
      EXPECT_EQ(path.error().kind, c.refusal) << c.text;
    }
  }
}

// What the recorded cases of an independent URL parser make of each text:
// the local path a URL names, the refusal of a URL that names none, or the
// plain path.
TEST(FsPathArgument, AgreesWithTheRecordedUrlCases) {
  // The same recorded cases as the URL parser test; DN_SOURCE_DIR comes from the build.
  std::ifstream in(std::string(DN_SOURCE_DIR) + "/tests/fixtures/file_url_cases.json");
  ASSERT_TRUE(in);
  const Json cases = Json::parse(in);
  for (const Json& c : cases) {
    const std::string input = c["input"];
    const std::string answer = c["answer"];
    auto path = read_path(input);
    if (answer == "path") {
      ASSERT_TRUE(path) << input << ": " << path.error();
      // The recorded path is percent-encoded as the URL parser gave it, so it is decoded before
      // comparing it with the local path.
      EXPECT_EQ(path->native(), percent_decode(c["path"].get<std::string>())) << input;
    } else if (answer == "url") {
      ASSERT_FALSE(path) << input << " gave " << path->native();
      EXPECT_EQ(path.error().text, kNotAPathUrl) << input;
    } else if (path) {
      EXPECT_EQ(path->native(), input) << input;
    } else {
      EXPECT_EQ(path.error().text, kTraversal) << input;
      EXPECT_NE(input.find(".."), std::string::npos) << input;
    }
  }
}

TEST(FsPathArgument, PlacedUnderBaseFolders) {
  ::setenv("HOME", "/home/u", 1);
  const PathResolver resolver("io.dunmar.app");
  // With no base folder, the path comes back as given.
  EXPECT_EQ(place_under("x", std::nullopt, resolver)->native(), "x");
  EXPECT_EQ(place_under("dunmar/n.txt", BaseDirectory::AppData, resolver)->native(),
            "/home/u/Library/Application Support/io.dunmar.app/dunmar/n.txt");
  // An absolute path ignores the base folder.
  EXPECT_EQ(place_under("/tmp/x", BaseDirectory::AppData, resolver)->native(), "/tmp/x");
  // A base the resolver cannot find refuses the call with "unknown path".
  EXPECT_EQ(place_under("x", BaseDirectory::Executable, resolver).error().text, "unknown path");
  // The resource folder may not resolve here; when it does, even an absolute path goes under its
  // "_root_" folder instead of standing alone.
  if (auto resources = resolver.resolve(BaseDirectory::Resource)) {
    EXPECT_EQ(*place_under("/etc/x", BaseDirectory::Resource, resolver),
              *resources / "_root_/etc/x");
  }
}
}  // namespace
}  // namespace dn::plugins::fs

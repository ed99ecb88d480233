// How the file commands read a path argument and place it under a base folder.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "plugins/fs/path_arg.hpp"

namespace dn::plugins::fs {
namespace {
TEST(FsPathArgument, UrlsAndPlainPaths) {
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
  };
  for (const Case& c : cases) {
    auto path = read_path(c.text);
    if (c.path) {
      ASSERT_TRUE(path) << c.text;
      EXPECT_EQ(path->native(), c.path) << c.text;
    } else {
      ASSERT_FALSE(path) << c.text << " gave " << path->native();
      EXPECT_EQ(path.error().kind, c.refusal) << c.text;
    }
  }
}

TEST(FsPathArgument, PlacedUnderBaseFolders) {
  ::setenv("HOME", "/home/u", 1);
  const PathResolver resolver("io.dunmar.app");
  EXPECT_EQ(place_under("x", std::nullopt, resolver)->native(), "x");
  EXPECT_EQ(place_under("dunmar/n.txt", BaseDirectory::AppData, resolver)->native(),
            "/home/u/Library/Application Support/io.dunmar.app/dunmar/n.txt");
  EXPECT_EQ(place_under("/tmp/x", BaseDirectory::AppData, resolver)->native(), "/tmp/x");
  EXPECT_EQ(place_under("x", BaseDirectory::Executable, resolver).error().text, "unknown path");
  if (auto resources = resolver.resolve(BaseDirectory::Resource)) {
    EXPECT_EQ(*place_under("/etc/x", BaseDirectory::Resource, resolver),
              *resources / "_root_/etc/x");
  }
}
}  // namespace
}  // namespace dn::plugins::fs

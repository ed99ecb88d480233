// Texts far larger than one read of the request body, written and read back
// through the fs page functions: the body arrives whole, and the answer's
// bytes stay whole until the page has them.
#include <gtest/gtest.h>

#include <filesystem>

#include "tests/support/page_harness.hpp"

namespace dn::e2e {
namespace {
TEST(FsLargeText, WrittenAndReadBackWhole) {
  Harness h;
  std::filesystem::create_directories(h.home() / "Dunmar");
  h.run([&](Harness& h) {
    const std::string file = (h.home() / "Dunmar/large.txt").native();
    auto r = h.eval("const file = " + Json(file).dump() + R"(;
      const fs = window.__BRIDGE__.fs;
      const out = [];
      // Sizes around the reader's first guess and a few doublings past it;
      // every line numbered, with a two-byte letter, so that a lost, doubled
      // or shifted piece shows.
      for (const lines of [0, 1, 1000, 200000]) {
        let text = '';
        for (let i = 0; i < lines; ++i) text += 'line ' + i + ' \u00e9\n';
        await fs.writeTextFile(file, text);
        const back = await fs.readTextFile(file);
        out.push([new TextEncoder().encode(text).length, back === text]);
      }
      return out;
    )",
                    std::chrono::minutes(2));
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_EQ(*r, Json::parse("[[0,true],[10,true],[11890,true],[2888890,true]]"));
    EXPECT_EQ(std::filesystem::file_size(file), 2888890u);
  });
}
}  // namespace
}  // namespace dn::e2e

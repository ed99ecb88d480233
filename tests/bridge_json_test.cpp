// Reading JSON text from a page: the nesting limit, keys given twice and
// where they were, and the reader's own errors.
#include <gtest/gtest.h>

#include <string>

#include "framework/app/args.hpp"
#include "framework/bridge/json_text.hpp"

namespace dn::bridge {
namespace {
// Puts depth opening brackets before the inner text and as many closing brackets after it, so
// nested(2, "1") gives "[[1]]" and nested(3) gives "[[[]]]".
std::string nested(std::size_t depth, std::string_view inner = "") {
  return std::string(depth, '[') + std::string(inner) + std::string(depth, ']');
}

TEST(JsonText, NestingIsBoundedAndDeepTextIsRefusedWithoutRecursion) {
  // Exactly kMaxJsonDepth levels still read, and the dump is depth '[' characters, the '1' and
  // depth ']' characters, which makes 2 * kMaxJsonDepth + 1 characters.
  auto deepest = read_json(nested(kMaxJsonDepth, "1"));
  ASSERT_TRUE(deepest) << deepest.error();
  EXPECT_EQ(deepest->value.dump().size(), 2 * kMaxJsonDepth + 1);
  // One level past the limit and a text 200000 levels deep fail with the same message; the deep
  // case checks that the refusal comes before the text can exhaust the stack.
  for (std::size_t depth : {kMaxJsonDepth + 1, std::size_t{200000}}) {
    auto read = read_json(nested(depth));
    ASSERT_FALSE(read) << depth;
    EXPECT_EQ(read.error().text, "nesting deeper than 128 levels");
  }
  // Objects count as arrays do, mixed.
  std::string objects;
  // Each round opens one object and one array, so with a limit of 128 the 65 rounds open 130
  // levels. The text is never closed, yet the depth error is reported, not an end-of-input error.
  for (std::size_t i = 0; i <= kMaxJsonDepth / 2; ++i) objects += R"({"a":[)";
  auto mixed = read_json(objects);
  ASSERT_FALSE(mixed);
  EXPECT_EQ(mixed.error().text, "nesting deeper than 128 levels");
}

TEST(JsonText, ValuesReadAsTheLibraryReadsThem) {
  // "u" is the largest unsigned 64-bit value. It must read as an unsigned number, and "n" as a
  // signed integer, just as Json::parse reads them.
  const std::string text =
      R"({"s":"t\u00e9","n":-3,"u":18446744073709551615,"f":1.5,"b":[true,false,null],"o":{}})";
  auto read = read_json(text);
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(read->value, Json::parse(text));
  EXPECT_TRUE(read->repeated.empty());
  EXPECT_TRUE(read->value["u"].is_number_unsigned());
  EXPECT_TRUE(read->value["n"].is_number_integer());

  // A trailing comma fails with the library's own wording, including the line and column.
  auto bad = read_json(R"({"a":1,})");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().text,
            "parse error at line 1, column 8: syntax error while parsing object key - unexpected "
            "'}'; expected string literal");
  // Two top-level values and an empty text are both refused.
  EXPECT_FALSE(read_json("1 2"));
  EXPECT_FALSE(read_json(""));
}

TEST(JsonText, RepeatedKeysAreNotedWhereTheyCameAndTheLastValueStays) {
  auto read =
      read_json(R"({"a":1,"a":2,"list":[{"k":1},{"k":1,"k":[3]}],"o":{"p":{"q":0,"q":1}},"a":3})");
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(read->value, Json::parse(R"({"a":3,"list":[{"k":1},{"k":[3]}],"o":{"p":{"q":1}}})"));
  // Repeats are listed in the order they appear, with the path of the object that holds them.
  // Array indexes become text ("1"), and "a" is noted twice because it comes three times.
  ASSERT_EQ(read->repeated.size(), 4u);
  auto is = [](const RepeatedKey& r, std::vector<std::string> where, std::string key) {
    return r.where == where && r.key == key;
  };
  EXPECT_TRUE(is(read->repeated[0], {}, "a"));
  EXPECT_TRUE(is(read->repeated[1], {"list", "1"}, "k"));
  EXPECT_TRUE(is(read->repeated[2], {"o", "p"}, "q"));
  EXPECT_TRUE(is(read->repeated[3], {}, "a"));

  Invoke invoke;
  invoke.command = "exists";
  invoke.repeated_keys = read->repeated;
  // repeated_field answers a name from the given list that was repeated at exactly that path,
  // where "*" stands for any array index. A repeat under o/p does not count for "o", and "list"
  // itself was never repeated.
  EXPECT_EQ(args::repeated_field(invoke, {"o", "p"}, {"x", "q"}), "q");
  EXPECT_EQ(args::repeated_field(invoke, {"list", "*"}, {"k"}), "k");
  EXPECT_EQ(args::repeated_field(invoke, {"o"}, {"q"}), std::nullopt);
  EXPECT_EQ(args::repeated_field(invoke, {}, {"list"}), std::nullopt);
}
}  // namespace
}  // namespace dn::bridge

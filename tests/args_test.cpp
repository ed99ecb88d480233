/*
 * Tests args::required and args::optional, which read one named key from an Invoke's body and
 * convert it to a C++ type. On failure they give a text that begins with the key and the command
 * in backticks, followed by a reason. The helpers call and prefix build a minimal Invoke and that
 * expected prefix, so each case compares only the reason.
 */
#include "framework/app/args.hpp"

#include <gtest/gtest.h>

namespace dn {
namespace {
// Only command and body are set, since these tests need nothing else from the Invoke.
Invoke call(InvokeBody body, std::string command = "open_url") {
  Invoke invoke;
  invoke.command = std::move(command);
  invoke.body = std::move(body);
  return invoke;
}

std::string prefix(const std::string& key, const std::string& command = "open_url") {
  return "invalid args `" + key + "` for command `" + command + "`: ";
}

TEST(Args, RequiredStringReadsTheValueAndIgnoresOtherKeys) {
  auto invoke = call(Json{{"url", "https://x.example/"}, {"other", 5}});
  auto url = args::required<std::string>(invoke, "url");
  ASSERT_TRUE(url.has_value());
  EXPECT_EQ(*url, "https://x.example/");
}

TEST(Args, KeysAreExactAndCaseSensitive) {
  auto invoke = call(Json{{"URL", "https://x.example/"}});
  EXPECT_EQ(args::required<std::string>(invoke, "url").error().text,
            prefix("url") + "command open_url missing required key url");
}

// A body that is not an object, whether an array, a string or null, counts as missing the key,
// while a bytes body gets its own reason. A key present with the wrong type names the JSON kind
// and, for scalars, the value in backticks; a whole float keeps its ".0", as in `2.0`.
TEST(Args, RequiredRejections) {
  struct Case {
    const char* name;
    InvokeBody body;
    std::string reason;
  };
  const Case cases[] = {
      {"empty object", Json::object(), "command open_url missing required key url"},
      {"array body", Json::array({"https://x"}), "command open_url missing required key url"},
      {"string body", Json("https://x"), "command open_url missing required key url"},
      {"null body", Json(), "command open_url missing required key url"},
      {"raw bytes", Bytes{1, 2, 3},
       "command open_url expected a value for key url but the IPC call used a bytes payload"},
      {"null", Json{{"url", nullptr}}, "invalid type: null, expected a string"},
      {"integer", Json{{"url", 5}}, "invalid type: integer `5`, expected a string"},
      {"negative", Json{{"url", -5}}, "invalid type: integer `-5`, expected a string"},
      {"float", Json{{"url", 1.5}}, "invalid type: floating point `1.5`, expected a string"},
      {"whole float", Json{{"url", 2.0}}, "invalid type: floating point `2.0`, expected a string"},
      {"bool", Json{{"url", true}}, "invalid type: boolean `true`, expected a string"},
      {"array", Json{{"url", Json::array()}}, "invalid type: sequence, expected a string"},
      {"object", Json{{"url", Json::object()}}, "invalid type: map, expected a string"},
  };
  for (const auto& c : cases) {
    auto got = args::required<std::string>(call(c.body), "url");
    ASSERT_FALSE(got.has_value()) << c.name;
    EXPECT_EQ(got.error().text, prefix("url") + c.reason) << c.name;
  }
}

// optional treats an absent key, a null value and a body that is not an object alike, as success
// holding no value; a given string is kept untrimmed.
TEST(Args, OptionalAbsentOrNullIsNotGiven) {
  for (const Json& body : {Json::object(), Json{{"label", nullptr}}, Json::array(), Json(3)}) {
    auto got = args::optional<std::string>(call(body, "open_browser_session"), "label");
    ASSERT_TRUE(got.has_value()) << body.dump();
    EXPECT_FALSE(got->has_value()) << body.dump();
  }
  auto given = args::optional<std::string>(call(Json{{"label", "  a  "}}), "label");
  ASSERT_TRUE(given.has_value());
  EXPECT_EQ(given->value(), "  a  ");
}

// Unlike a JSON body that is not an object, a bytes body is an error even for an optional key.
TEST(Args, OptionalRejectsWrongTypeAndBytes) {
  auto wrong =
      args::optional<std::string>(call(Json{{"reason", 7}}, "request_human_login"), "reason");
  EXPECT_EQ(wrong.error().text, prefix("reason", "request_human_login") +
                                    "invalid type: integer `7`, expected a string");
  auto bytes = args::optional<std::string>(call(Bytes{}, "request_human_login"), "reason");
  EXPECT_EQ(bytes.error().text,
            prefix("reason", "request_human_login") +
                "command request_human_login expected a value for key reason but the IPC call "
                "used a bytes payload");
}

// Integers are range-checked against the target type: a value outside the range gives "invalid
// value" with the number, while a wrong JSON kind gives "invalid type". For example 4294967296 is
// one past the u32 maximum, and 9223372036854775808 is one past the i64 maximum. A double also
// accepts an integer such as 3.
TEST(Args, NumbersAndTheirRanges) {
  auto read_u32 = [](Json v) { return args::required<std::uint32_t>(call(Json{{"n", v}}), "n"); };
  auto read_u64 = [](Json v) { return args::required<std::uint64_t>(call(Json{{"n", v}}), "n"); };
  auto read_i64 = [](Json v) { return args::required<std::int64_t>(call(Json{{"n", v}}), "n"); };
  auto read_f64 = [](Json v) { return args::required<double>(call(Json{{"n", v}}), "n"); };

  EXPECT_EQ(read_u32(4294967295u).value(), 4294967295u);
  EXPECT_EQ(read_u32(4294967296u).error().text,
            prefix("n") + "invalid value: integer `4294967296`, expected u32");
  EXPECT_EQ(read_u32(-1).error().text, prefix("n") + "invalid value: integer `-1`, expected u32");
  EXPECT_EQ(read_u64(18446744073709551615u).value(), 18446744073709551615u);
  EXPECT_EQ(read_u64(1.5).error().text,
            prefix("n") + "invalid type: floating point `1.5`, expected u64");
  EXPECT_EQ(read_u64("1").error().text, prefix("n") + "invalid type: string \"1\", expected u64");
  EXPECT_EQ(read_i64(-9).value(), -9);
  EXPECT_EQ(read_i64(9223372036854775808u).error().text,
            prefix("n") + "invalid value: integer `9223372036854775808`, expected i64");
  EXPECT_EQ(read_f64(3).value(), 3.0);
  EXPECT_EQ(read_f64(0.25).value(), 0.25);
  EXPECT_EQ(read_f64(false).error().text,
            prefix("n") + "invalid type: boolean `false`, expected f64");
}

// Json accepts any value unchanged. A string list needs an array whose elements are all strings,
// and when one is not, the error names that element's type rather than the list's.
TEST(Args, BoolJsonAndTextLists) {
  EXPECT_TRUE(args::required<bool>(call(Json{{"b", true}}), "b").value());
  EXPECT_EQ(args::required<bool>(call(Json{{"b", "x"}}), "b").error().text,
            prefix("b") + "invalid type: string \"x\", expected a boolean");

  Json any = Json{{"k", {1, "two"}}};
  EXPECT_EQ(args::required<Json>(call(Json{{"v", any}}), "v").value(), any);
  EXPECT_EQ(args::required<Json>(call(Json::object()), "v").error().text,
            prefix("v") + "command open_url missing required key v");

  using List = std::vector<std::string>;
  EXPECT_EQ(args::required<List>(call(Json{{"l", {"a", "b"}}}), "l").value(), (List{"a", "b"}));
  EXPECT_EQ(args::required<List>(call(Json{{"l", "a"}}), "l").error().text,
            prefix("l") + "invalid type: string \"a\", expected a sequence");
  EXPECT_EQ(args::required<List>(call(Json{{"l", {"a", 1}}}), "l").error().text,
            prefix("l") + "invalid type: integer `1`, expected a string");
}

TEST(Args, StringsInReasonsAreEscaped) {
  EXPECT_EQ(args::describe(Json("a\"b\\c\nd\x01")), "string \"a\\\"b\\\\c\\nd\\u{1}\"");
}
}  // namespace
}  // namespace dn

// The script-message road: unreadable messages become one console error,
// admitted calls answer through the bridge object's runCallback.
#include "tests/bridge_fixture.hpp"

#include "framework/bridge/answers.hpp"

namespace dn::test {
namespace {
// Posts script messages to the "main" window as a page would, and returns only the scripts
// evaluated because of that post.
class MessageTest : public BridgeTest {
 protected:
  // The scripts the page was made to run for one posted text.
  std::vector<std::string> post(const std::string& text, const std::string& page = kPage) {
    // evaluated() builds up over the whole test, so the count before the post marks where this
    // post's scripts begin.
    std::size_t before = evaluated().size();
    hb->post_message("main", page, text);
    // Pumping runs the queued work, so answers given at once are evaluated before the slice is
    // taken.
    hb->pump();
    return {evaluated().begin() + static_cast<std::ptrdiff_t>(before), evaluated().end()};
  }
  // Starts from a valid "echo" message and overrides the given fields. A field set to kDrop is
  // removed instead, which lets a case test a missing field.
  std::string with(Json fields) const {
    Json m = Json::parse(message("echo"));
    for (auto& [k, v] : fields.items()) {
      if (v.is_discarded()) {
        m.erase(k);
      } else {
        m[k] = v;
      }
    }
    return m.dump();
  }
};

// A discarded Json value is never a real field value here, so with() reads it as "remove this
// field".
const Json kDrop = Json(Json::value_t::discarded);

TEST_F(MessageTest, UnreadableMessagesOnlyLogToTheConsole) {
  struct Case {
    const char* name;
    std::string text;
    std::string error;
  };
  // Each case breaks one rule of the message. The wording follows field-by-field reading: missing
  // fields, wrong types, ids outside u32 (4294967296 is one past the largest), and known fields
  // given twice.
  const std::vector<Case> cases = {
      {"not JSON", "{", "parse error at line 1, column 2: syntax error while parsing object key - "
                        "unexpected end of input; expected string literal"},
      {"not an object", "[1]", "invalid type: sequence, expected struct Message"},
      {"cmd missing", with({{"cmd", kDrop}}), "missing field `cmd`"},
      {"cmd a number", with({{"cmd", 5}}), "invalid type: integer `5`, expected a string"},
      {"callback negative", with({{"callback", -1}}), "invalid value: integer `-1`, expected u32"},
      {"callback too large", with({{"callback", 4294967296}}),
       "invalid value: integer `4294967296`, expected u32"},
      {"error a text", with({{"error", "2"}}), "invalid type: string \"2\", expected u32"},
      {"payload missing", with({{"payload", kDrop}}), "missing field `payload`"},
      {"key missing", with({{"__BRIDGE_INVOKE_KEY__", kDrop}}),
       "missing field `__BRIDGE_INVOKE_KEY__`"},
      {"options not an object", with({{"options", 3}}),
       "invalid type: integer `3`, expected struct RequestOptions"},
      {"header not text", with({{"options", {{"headers", {{"A", 1}}}}}}),
       "invalid type: integer `1`, expected a string"},
      {"blocked flag not a boolean", with({{"options", {{"customProtocolIpcBlocked", "yes"}}}}),
       "invalid type: string \"yes\", expected a boolean"},
      {"cmd given twice", R"({"cmd":"echo","callback":1,"error":2,"payload":{},"cmd":"x",)"
                          R"("__BRIDGE_INVOKE_KEY__":"k"})",
       "duplicate field `cmd`"},
      {"options field given twice",
       R"({"cmd":"echo","callback":1,"error":2,"payload":{},"__BRIDGE_INVOKE_KEY__":"k",)"
       R"("options":{"headers":{},"headers":{}}})",
       "duplicate field `headers`"},
      {"text with a quote and a line separator", "\"\xE2\x80\xA8\"",
       "invalid type: string \"\xE2\x80\xA8\", expected struct Message"},
  };
  // Every unreadable text must produce exactly one console.error script and nothing else. The
  // check after the loop confirms that no command ran.
  for (const Case& c : cases) {
    auto scripts = post(c.text);
    ASSERT_EQ(scripts.size(), 1u) << c.name;
    EXPECT_EQ(scripts[0], bridge::console_error_script(c.error)) << c.name;
  }
  EXPECT_TRUE(handled.empty());
  // The literal escapes what would end a JavaScript line.
  EXPECT_EQ(bridge::console_error_script("a\"\n\xE2\x80\xA8"), R"(console.error("a\"\n\u2028"))");
}

TEST_F(MessageTest, RepeatsInsideThePayloadAndUnknownFieldsAreRead) {
  // Repeats inside the payload keep the last value ({"a":2}). An unknown field given twice and
  // "options": null do not make the message unreadable.
  auto scripts = post(R"({"cmd":"echo","callback":1,"error":2,"payload":{"a":1,"a":2},)"
                      R"("extra":1,"extra":2,"options":null,"__BRIDGE_INVOKE_KEY__":")" +
                      key() + "\"}");
  ASSERT_EQ(scripts.size(), 1u);
  EXPECT_EQ(scripts[0], R"(window.__BRIDGE_INTERNALS__.runCallback(1, {"a":2}))");
}

TEST_F(MessageTest, AnswersCallBackIntoThePage) {
  struct Case {
    const char* name;
    std::string text;
    std::string script;
  };
  // A success goes to the callback id (21) and every failure to the error id (22). Raw bytes
  // become an array of numbers, and unknown or ungranted commands fail on the error id.
  const std::vector<Case> cases = {
      {"JSON success", message("echo", Json{{"k", "v"}}),
       R"(window.__BRIDGE_INTERNALS__.runCallback(21, {"k":"v"}))"},
      {"raw bytes as numbers", message("bytes"),
       "window.__BRIDGE_INTERNALS__.runCallback(21, [0,7,255])"},
      {"failure on the error id", message("fail"),
       R"(window.__BRIDGE_INTERNALS__.runCallback(22, "it failed"))"},
      {"not found", message("nope"),
       R"(window.__BRIDGE_INTERNALS__.runCallback(22, "Command nope not found"))"},
      {"plugin without a grant", message("plugin:fs|remove"),
       R"(window.__BRIDGE_INTERNALS__.runCallback(22, "Command plugin:fs|remove not allowed by ACL"))"},
  };
  for (const Case& c : cases) {
    auto scripts = post(c.text);
    ASSERT_EQ(scripts.size(), 1u) << c.name;
    EXPECT_EQ(scripts[0], c.script) << c.name;
  }
}

TEST_F(MessageTest, OriginIsThePostingPage) {
  // The origin comes from the URL of the posting page. Any path, query or fragment on the hosted
  // origin passes, but a page elsewhere gets the ACL refusal for an app command.
  auto local = post(message("echo"), kHosted + "/other/path?q#f");
  ASSERT_EQ(local.size(), 1u);
  EXPECT_EQ(local[0], "window.__BRIDGE_INTERNALS__.runCallback(21, {})");
  auto remote = post(message("echo"), "https://elsewhere.test/app/os/");
  ASSERT_EQ(remote.size(), 1u);
  EXPECT_EQ(remote[0],
            R"(window.__BRIDGE_INTERNALS__.runCallback(22, "Command echo not allowed by ACL"))");
}

TEST_F(MessageTest, LargeObjectsGoThroughTheJsonParser) {
  // The text ends in an apostrophe, a backslash and a paragraph separator, so all three escapes
  // are exercised inside the single-quoted JSON.parse argument.
  std::string text(10240 - 8, 'x');
  text += "'\\\xE2\x80\xA9";
  Json big = Json{{"t", text}};  // {"t":"..."} is 10,240 + 4 bytes
  auto scripts = post(message("echo", big));
  ASSERT_EQ(scripts.size(), 1u);
  std::string expected = "window.__BRIDGE_INTERNALS__.runCallback(21, JSON.parse('{\"t\":\"" +
                         std::string(10240 - 8, 'x') + "\\'\\\\\\\\\\u2029\"}'))";
  EXPECT_EQ(scripts[0], expected);

  // Up to the limit, and for other kinds of value, the value stays a literal.
  auto enclosed = [](char open, std::size_t n, char fill, char close) {
    std::string text(1, open);
    text.append(n, fill);
    text.push_back(close);
    return text;
  };
  // An array of 10238 ones is 10240 characters and stays a literal, while 10239 ones (10241
  // characters) switch to JSON.parse. A 10302-character string stays a literal at any length.
  EXPECT_EQ(bridge::js_value(enclosed('[', 10238, '1', ']')), enclosed('[', 10238, '1', ']'));
  std::string long_text = enclosed('"', 10300, 'y', '"');
  EXPECT_EQ(bridge::js_value(long_text), long_text);
  EXPECT_EQ(bridge::js_value(enclosed('[', 10239, '1', ']')).substr(0, 12), "JSON.parse('");
}

TEST_F(MessageTest, WrongKeyIsDropped) {
  ::testing::internal::CaptureStderr();
  // A wrong key yields no script and runs no command. Only the stderr notice shows it.
  auto scripts = post(with({{"__BRIDGE_INVOKE_KEY__", "x"}}));
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(scripts.empty());
  EXPECT_TRUE(handled.empty());
  EXPECT_NE(err.find("wrong invoke key"), std::string::npos);
}

TEST_F(MessageTest, AnswerFromAnotherThreadArrivesOnce) {
  // "later" resolves on a detached thread. pump_until waits for the first script, and the extra
  // pump shows that no second answer follows.
  hb->post_message("main", kPage, message("later"));
  ASSERT_TRUE(hb->pump_until([&] { return !evaluated().empty(); }));
  hb->pump();
  ASSERT_EQ(evaluated().size(), 1u);
  EXPECT_EQ(evaluated()[0], R"(window.__BRIDGE_INTERNALS__.runCallback(21, "done"))");
}
}  // namespace
}  // namespace dn::test

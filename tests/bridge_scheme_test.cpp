// The `ipc` scheme road: the checks in their order, with their statuses,
// headers and texts, and the answers of admitted calls.
#include "tests/bridge_fixture.hpp"

namespace dn::test {
namespace {
using Edits = std::vector<std::pair<std::string, std::optional<std::string>>>;

// The defaults describe a valid POST of "echo" that succeeds, so each case states only what it
// changes and what it expects.
struct Case {
  const char* name;
  std::string method = "POST";
  std::string path = "echo";
  // Edits are applied in order. Each one removes every header of that name, then adds the value
  // when there is one.
  Edits edits;  // header set (value) or removed (nullopt)
  std::string body = "{}";
  int status = 200;
  std::string text;                 // the expected body
  std::string response = "<none>";  // Bridge-Response
  std::string type = "text/plain";  // Content-Type
};

// An empty optional in an edit means the header is removed.
const std::optional<std::string> kRemove;

class SchemeTest : public BridgeTest {};

TEST_F(SchemeTest, ChecksInOrder) {
  // The cases follow the order of the checks. The method comes first (405), and the Content-Type
  // is parsed before the key is looked for. Then come the key, the Origin (present, text, a URL;
  // "null" is not one), the callback and the error ids, whether the content type is implemented,
  // and finally the JSON body.
  const std::vector<Case> cases = {
      {.name = "GET", .method = "GET", .status = 405, .text = "only POST and OPTIONS are allowed"},
      {.name = "PUT", .method = "PUT", .status = 405, .text = "only POST and OPTIONS are allowed"},
      {.name = "every header missing",
       .edits = {{"Content-Type", kRemove},
                 {"Bridge-Invoke-Key", kRemove},
                 {"Origin", kRemove},
                 {"Bridge-Callback", kRemove},
                 {"Bridge-Error", kRemove}},
       .status = 500,
       .text = "missing Bridge-Invoke-Key header"},
      {.name = "not a media type before the key",
       .edits = {{"Content-Type", "json"}, {"Bridge-Invoke-Key", kRemove}},
       .status = 500,
       .text = "unknown content type"},
      {.name = "key not text",
       .edits = {{"Bridge-Invoke-Key", "k\x01y"}},
       .status = 500,
       .text = "Bridge invoke key header value must be a string"},
      {.name = "origin missing",
       .edits = {{"Origin", kRemove}, {"Bridge-Callback", kRemove}},
       .status = 500,
       .text = "missing Origin header"},
      {.name = "origin not text",
       .edits = {{"Origin", "https://\xC3\xA9.test"}},
       .status = 500,
       .text = "Origin header value must be a string"},
      {.name = "origin null",
       .edits = {{"Origin", "null"}},
       .status = 500,
       .text = "Origin header is not a valid URL"},
      {.name = "callback missing",
       .edits = {{"Bridge-Callback", kRemove}, {"Bridge-Error", kRemove}},
       .status = 500,
       .text = "missing Bridge-Callback header"},
      {.name = "callback not text",
       .edits = {{"Bridge-Callback", "1\x7f"}},
       .status = 500,
       .text = "Bridge callback header value must be a string"},
      {.name = "callback too large",
       .edits = {{"Bridge-Callback", "4294967296"}},
       .status = 500,
       .text = "Bridge callback header value must be a numeric string"},
      {.name = "callback signed",
       .edits = {{"Bridge-Callback", "-1"}},
       .status = 500,
       .text = "Bridge callback header value must be a numeric string"},
      {.name = "callback empty",
       .edits = {{"Bridge-Callback", ""}},
       .status = 500,
       .text = "Bridge callback header value must be a numeric string"},
      {.name = "callback plus alone",
       .edits = {{"Bridge-Callback", "+"}},
       .status = 500,
       .text = "Bridge callback header value must be a numeric string"},
      {.name = "error missing",
       .edits = {{"Bridge-Error", kRemove}},
       .status = 500,
       .text = "missing Bridge-Error header"},
      {.name = "error not text",
       .edits = {{"Bridge-Error", "\n"}},
       .status = 500,
       .text = "Bridge error header value must be a string"},
      {.name = "error not a number",
       .edits = {{"Bridge-Error", "2x"}},
       .status = 500,
       .text = "Bridge error header value must be a numeric string"},
      {.name = "plain text refused by name",
       .edits = {{"Content-Type", "text/plain"}},
       .status = 500,
       .text = "content type text/plain is not implemented"},
      {.name = "bad JSON",
       .body = "{\"a\":",
       .status = 500,
       .text = "parse error at line 1, column 6: syntax error while parsing value - unexpected end "
               "of input; expected '[', '{', or a literal"},
      // Admitted calls.
      {.name = "plus callback and largest error id",
       .edits = {{"Bridge-Callback", "+5"}, {"Bridge-Error", "4294967295"}},
       .body = "{\"a\":1}",
       .text = "{\"a\":1}",
       .response = "ok",
       .type = "application/json"},
      {.name = "empty JSON body is the empty object",
       .body = "",
       .text = "{}",
       .response = "ok",
       .type = "application/json"},
      {.name = "JSON array body",
       .body = "[1,\"x\"]",
       .text = "[1,\"x\"]",
       .response = "ok",
       .type = "application/json"},
      {.name = "JSON with parameters and capitals",
       .edits = {{"Content-Type", "Application/JSON; charset=utf-8"}},
       .body = "true",
       .text = "true",
       .response = "ok",
       .type = "application/json"},
      {.name = "missing content type is raw bytes",
       .edits = {{"Content-Type", kRemove}},
       .body = "{raw",
       .text = "{raw",
       .response = "ok",
       .type = "application/octet-stream"},
      {.name = "non-text content type is raw bytes",
       .edits = {{"Content-Type", "\xFFjson"}},
       .body = "\x01\x02",
       .text = "\x01\x02",
       .response = "ok",
       .type = "application/octet-stream"},
      {.name = "query is not part of the command",
       .path = "echo?x=1#f",
       .text = "{}",
       .response = "ok",
       .type = "application/json"},
      {.name = "percent-encoded command",
       .path = "%65cho",
       .text = "{}",
       .response = "ok",
       .type = "application/json"},
      {.name = "failure answer",
       .path = "fail",
       .text = "\"it failed\"",
       .response = "error",
       .type = "application/json"},
      {.name = "raw answer",
       .path = "bytes",
       .text = std::string("\x00\x07\xFF", 3),
       .response = "ok",
       .type = "application/octet-stream"},
      {.name = "text that is not UTF-8",
       .path = "bad_text",
       .text = "\"a\xEF\xBF\xBD\"",
       .response = "ok",
       .type = "application/json"},
      {.name = "unknown app command",
       .path = "Echo",
       .text = "\"Command Echo not found\"",
       .response = "error",
       .type = "application/json"},
      {.name = "argument error",
       .path = "url",
       .body = "{\"url\":null}",
       .text = "\"invalid args `url` for command `url`: invalid type: null, expected a string\"",
       .response = "error",
       .type = "application/json"},
  };
  // Every answer, refused or admitted, must carry the CORS headers: any origin may call, and
  // Bridge-Response is exposed to the page.
  for (const Case& c : cases) {
    SchemeRequest r = post(c.path, c.body);
    r.method = c.method;
    for (const auto& [name, value] : c.edits) {
      std::erase_if(r.headers, [&](auto& h) { return h.first == name; });
      if (value) r.headers.emplace_back(name, *value);
    }
    auto answer = send(std::move(r));
    ASSERT_TRUE(answer) << c.name;
    EXPECT_EQ(answer->status, c.status) << c.name;
    EXPECT_EQ(body(*answer), c.text) << c.name;
    EXPECT_EQ(header(*answer, "Bridge-Response"), c.response) << c.name;
    EXPECT_EQ(header(*answer, "Content-Type"), c.type) << c.name;
    EXPECT_EQ(header(*answer, "Access-Control-Allow-Origin"), "*") << c.name;
    EXPECT_EQ(header(*answer, "Access-Control-Expose-Headers"), "Bridge-Response") << c.name;
  }
}

TEST_F(SchemeTest, FailedChecksRunNoCommand) {
  // A text/plain Content-Type and a missing Bridge-Error both end in 500 before any command runs.
  for (const char* drop : {"Content-Type", "Bridge-Error"}) {
    SchemeRequest r = post("echo");
    std::erase_if(r.headers, [&](auto& h) { return h.first == drop; });
    if (drop == std::string("Content-Type")) r.headers.emplace_back("Content-Type", "text/plain");
    auto answer = send(std::move(r));
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 500) << drop;
  }
  EXPECT_TRUE(handled.empty());
}

// OPTIONS with no headers at all still gets 200, an empty body and the CORS headers, so a
// preflight is not subject to the header checks.
TEST_F(SchemeTest, PreflightIsAnsweredWithoutChecks) {
  SchemeRequest r;
  r.method = "OPTIONS";
  r.uri = "ipc://localhost/echo";
  auto answer = send(std::move(r));
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 200);
  EXPECT_TRUE(answer->body.empty());
  EXPECT_EQ(header(*answer, "Access-Control-Allow-Headers"), "*");
  EXPECT_EQ(header(*answer, "Access-Control-Allow-Origin"), "*");
  EXPECT_EQ(header(*answer, "Access-Control-Expose-Headers"), "Bridge-Response");
  EXPECT_TRUE(handled.empty());
}

// With the window gone the method is still checked first (405). A POST with no headers then
// reports the missing web view, not a missing header.
TEST_F(SchemeTest, GoneWebviewComesAfterTheMethod) {
  hb->destroy_window("main");
  SchemeRequest get = post("echo");
  get.method = "GET";
  EXPECT_EQ(send(std::move(get))->status, 405);
  SchemeRequest r = post("echo");
  r.headers.clear();
  auto answer = send(std::move(r));
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 500);
  EXPECT_EQ(body(*answer), "failed to acquire webview reference");
}

// make_invoke_key gives a key that differs from this run's key. The request gets no answer, so
// send waits only 50 ms.
TEST_F(SchemeTest, KeyOfAnotherRunGetsNoAnswerAndANoticeWithoutKeys) {
  SchemeRequest r = post("echo");
  std::string other = *bridge::make_invoke_key();
  std::erase_if(r.headers, [](auto& h) { return h.first == "Bridge-Invoke-Key"; });
  r.headers.emplace_back("Bridge-Invoke-Key", other);
  ::testing::internal::CaptureStderr();
  auto answer = send(std::move(r), std::chrono::milliseconds(50));
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_FALSE(answer);
  EXPECT_TRUE(handled.empty());
  // Exactly one stderr line is written, and it contains neither the sent key nor the run's own
  // key.
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
  EXPECT_NE(err.find("wrong invoke key"), std::string::npos) << err;
  EXPECT_EQ(err.find(other), std::string::npos);
  EXPECT_EQ(err.find(key()), std::string::npos);
}

// Reading the body can end the program (the web view's reading of a Blob
// body does), so only a request that passed every header check and carries
// the right key has it read, and only once; a wrong key gets no answer even
// when its body would not read.
TEST_F(SchemeTest, BodyIsReadOnlyForARequestWithTheRightKey) {
  // Each case counts how often the body reader is called and whether any answer comes back.
  const std::string other = *bridge::make_invoke_key();
  struct Read {
    const char* name;
    std::string method = "POST";
    Edits edits;
    std::string body = "{}";
    int reads = 0;
    bool answered = true;
  };
  const std::vector<Read> cases = {
      {.name = "GET", .method = "GET"},
      {.name = "preflight", .method = "OPTIONS"},
      {.name = "key missing", .edits = {{"Bridge-Invoke-Key", kRemove}}},
      {.name = "callback bad", .edits = {{"Bridge-Callback", "x"}}},
      {.name = "content type not implemented", .edits = {{"Content-Type", "text/plain"}}},
      {.name = "wrong key", .edits = {{"Bridge-Invoke-Key", other}}, .answered = false},
      {.name = "wrong key, body not JSON",
       .edits = {{"Bridge-Invoke-Key", other}},
       .body = "{bad",
       .answered = false},
      {.name = "right key", .reads = 1},
      {.name = "right key, body not JSON", .body = "{bad", .reads = 1},
  };
  ::testing::internal::CaptureStderr();
  for (const Read& c : cases) {
    SchemeRequest r = post("echo", c.body);
    r.method = c.method;
    for (const auto& [name, value] : c.edits) {
      std::erase_if(r.headers, [&](auto& h) { return h.first == name; });
      if (value) r.headers.emplace_back(name, *value);
    }
    int reads = 0;
    // Wraps the reader so each read is counted before the real read runs. reads is captured by
    // reference and lives until send returns.
    r.read_body = [&reads, inner = r.read_body](const BodyDone& done) {
      ++reads;
      inner(done);
    };
    // Cases with no answer wait 50 ms instead of the hang deadline.
    auto answer = send(std::move(r), c.answered ? kHangDeadline : std::chrono::milliseconds(50));
    EXPECT_EQ(answer.has_value(), c.answered) << c.name;
    EXPECT_EQ(reads, c.reads) << c.name;
  }
  ::testing::internal::GetCapturedStderr();
  // Only "right key" ran echo. The right-key case whose body is not JSON read its body once and
  // then failed without running a command.
  EXPECT_EQ(handled, std::vector<std::string>{"echo"});
}

TEST_F(SchemeTest, AnswerFromAnotherThreadIsFinishedOnTheMainThread) {
  std::thread::id finished_on;
  bool answered = false;
  // Calls the page's ipc_request hook directly with a completion callback. "later" resolves on a
  // detached thread, yet the callback must run on the thread that pumps, which here is the test
  // thread.
  hb->window("main")->hooks.ipc_request(hb->page("main"), post("later"), [&](SchemeResponse r) {
    finished_on = std::this_thread::get_id();
    answered = true;
    EXPECT_EQ(std::string(r.body.begin(), r.body.end()), "\"done\"");
  });
  ASSERT_TRUE(hb->pump_until([&] { return answered; }));
  EXPECT_EQ(finished_on, std::this_thread::get_id());
}
}  // namespace
}  // namespace dn::test

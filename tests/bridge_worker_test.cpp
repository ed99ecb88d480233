// Calls answered from the worker pool: a command that throws there is
// answered with its text, once; one that drops its answer is answered with
// the no-answer failure; deeply nested bodies are refused before any
// command; keys given twice reach the option readers; and the application
// may go while a worker is still answering.
#include <atomic>
#include <future>

#include "framework/app/worker_pool.hpp"
#include "framework/bridge/answers.hpp"
#include "plugins/fs/fs_plugin.hpp"
#include "tests/bridge_fixture.hpp"

namespace dn::test {
namespace {
using Answer = std::pair<std::string, std::string>;
constexpr auto kHang = std::chrono::seconds(60);

// Under the fs name, for its grants: each command fails on the worker pool
// in its own way; "mkdir" waits for the test's word before it answers.
class ThrowingPlugin : public Plugin {
 public:
  std::string name() const override { return "fs"; }
  bool handle(Invoke& invoke) override {
    if (invoke.command == "exists") {
      answer_on_worker(invoke, [](Invoke&) -> InvokeResponse {
        throw std::runtime_error("cannot allocate memory");
      });
    } else if (invoke.command == "read_dir") {
      run_on_worker(invoke.app, invoke.reply, [] { throw 7; });
    } else if (invoke.command == "read_text_file") {
      run_on_worker(invoke.app, invoke.reply, [reply = invoke.reply] {
        reply.resolve(Json("first"));
        throw std::runtime_error("after the answer");
      });
    } else if (invoke.command == "write_text_file") {
      // Forgets to answer, on the main thread or on a worker that lets go
      // of its copy unanswered.
      if (std::get<Json>(invoke.body).contains("here")) return true;
      run_on_worker(invoke.app, invoke.reply, [reply = invoke.reply] { (void)reply; });
    } else if (invoke.command == "mkdir") {
      answer_on_worker(invoke, [go = go, started = started](Invoke&) {
        started->set_value();
        go->wait();
        return InvokeResponse::ok_value(Json("made"));
      });
    } else {
      return false;
    }
    return true;
  }
  std::shared_ptr<std::promise<void>> started = std::make_shared<std::promise<void>>();
  std::shared_ptr<std::shared_future<void>> go = std::make_shared<std::shared_future<void>>();
};

class WorkerAnswers : public BridgeTest {
 protected:
  void SetUp() override {}  // each test starts the application it needs
  Answer call(const std::string& command, const std::string& json = "{}") {
    auto answer = send(post(command, json), kHang);
    if (!answer) return {"<no answer>", ""};
    return {body(*answer), header(*answer, "Bridge-Response")};
  }
};

TEST_F(WorkerAnswers, ACommandThatThrowsOnAWorkerIsAnsweredOnceWithItsText) {
  auto plugin = std::make_shared<ThrowingPlugin>();
  start(plugin);
  EXPECT_EQ(call("plugin:fs|exists"), (Answer{R"("cannot allocate memory")", "error"}));
  EXPECT_EQ(call("plugin:fs|read_dir"), (Answer{R"("the command failed")", "error"}));
  EXPECT_EQ(call("plugin:fs|read_text_file"), (Answer{R"("first")", "ok"}));
  // The same on the script-message road, where a second answer would show.
  hb->post_message("main", kPage, message("plugin:fs|exists"));
  ASSERT_TRUE(hb->pump_until([&] { return !evaluated().empty(); }, kHang));
  hb->post_message("main", kPage, message("plugin:fs|read_text_file"));
  ASSERT_TRUE(hb->pump_until([&] { return evaluated().size() >= 2; }, kHang));
  hb->pump();
  EXPECT_EQ(evaluated(),
            (std::vector<std::string>{
                R"(window.__BRIDGE_INTERNALS__.runCallback(22, "cannot allocate memory"))",
                R"(window.__BRIDGE_INTERNALS__.runCallback(21, "first"))"}));
}

TEST_F(WorkerAnswers, ACommandThatDropsItsAnswerFailsWithTheNoAnswerText) {
  start(std::make_shared<ThrowingPlugin>());
  const Answer none{R"("the command gave no answer")", "error"};
  EXPECT_EQ(call("plugin:fs|write_text_file"), none);
  EXPECT_EQ(call("plugin:fs|write_text_file", R"({"here":true})"), none);
  hb->post_message("main", kPage, message("plugin:fs|write_text_file"));
  ASSERT_TRUE(hb->pump_until([&] { return !evaluated().empty(); }, kHang));
  hb->pump();
  EXPECT_EQ(evaluated(),
            (std::vector<std::string>{
                R"(window.__BRIDGE_INTERNALS__.runCallback(22, "the command gave no answer"))"}));
}

// Says on which thread the application let go of it, which it does after
// its worker threads.
class WitnessBackend : public HeadlessBackend {
 public:
  ~WitnessBackend() override { gone.set_value(std::this_thread::get_id()); }
  std::promise<std::thread::id> gone;
};

TEST_F(WorkerAnswers, TheApplicationMayGoWhileAWorkerIsAnswering) {
  auto plugin = std::make_shared<ThrowingPlugin>();
  std::promise<void> word;
  *plugin->go = word.get_future().share();
  auto backend = std::make_unique<WitnessBackend>();
  auto gone = backend->gone.get_future();
  WitnessBackend* witness = backend.get();
  auto started = plugin->started->get_future();
  config::Settings settings{kHosted, "https://ai.dunmar.test", "http://localhost:5173/app/os/"};
  auto built =
      Builder().plugin(plugin).build(config::generated_context({}, settings), std::move(backend));
  ASSERT_TRUE(built) << built.error();
  built->run_return(nullptr);
  witness->post_message("main", kPage,
                        Json{{"cmd", "plugin:fs|mkdir"},
                             {"callback", 1},
                             {"error", 2},
                             {"payload", Json::object()},
                             {"__BRIDGE_INVOKE_KEY__", built->invoke_key()}}
                            .dump());
  ASSERT_EQ(started.wait_for(kHang), std::future_status::ready);
  plugin.reset();
  built = std::unexpected(std::string("dropped"));  // the worker now holds the last share
  word.set_value();
  ASSERT_EQ(gone.wait_for(kHang), std::future_status::ready);
  EXPECT_NE(gone.get(), std::this_thread::get_id());
}

std::string nested(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

TEST_F(WorkerAnswers, DeeplyNestedBodiesAreRefusedAndTheProgramGoesOn) {
  start(plugins::fs::make());
  const std::string deep = nested(200000);
  auto answer = send(post("plugin:fs|exists", R"({"path":)" + deep + "}"), kHang);
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 500);
  EXPECT_EQ(body(*answer), "nesting deeper than 128 levels");

  std::string text = message("plugin:event|emit", Json{{"event", "x"}});
  text.replace(text.find("{\"event\""), 1, R"({"payload":)" + deep + ",");
  hb->post_message("main", kPage, text);
  hb->pump();
  ASSERT_EQ(evaluated().size(), 1u);
  EXPECT_EQ(evaluated()[0], bridge::console_error_script("nesting deeper than 128 levels"));

  EXPECT_EQ(call("echo", "[[1]]"), (Answer{"[[1]]", "ok"}));
}

TEST_F(WorkerAnswers, ABaseFolderGivenTwiceIsRefusedOnBothRoads) {
  start(plugins::fs::make());
  const std::string twice = R"({"path":"x","options":{"baseDir":1,"baseDir":2}})";
  const std::string reason =
      "invalid args `options` for command `exists`: duplicate field `baseDir`";
  EXPECT_EQ(call("plugin:fs|exists", twice), (Answer{Json(reason).dump(), "error"}));

  std::string text = message("plugin:fs|exists", Json{{"path", "x"}});
  text.replace(text.find(R"({"path")"), 1, R"({"options":{"baseDir":1,"baseDir":2},)");
  hb->post_message("main", kPage, text);
  ASSERT_TRUE(hb->pump_until([&] { return !evaluated().empty(); }, kHang));
  EXPECT_EQ(evaluated()[0],
            "window.__BRIDGE_INTERNALS__.runCallback(22, " + Json(reason).dump() + ")");
  // Given once, it is read.
  EXPECT_NE(call("plugin:fs|exists", R"({"path":"x","options":{"baseDir":1}})").first,
            Json(reason).dump());
}
TEST(WorkerPool, GrowsWhileItsThreadsWaitAndShrinksBackAfterwards) {
  WorkerPool pool(1, 3, std::chrono::milliseconds(1));
  std::promise<void> word;
  std::shared_future<void> go = word.get_future().share();
  std::atomic<int> waiting{0}, done{0};
  for (int i = 0; i < 4; ++i) {
    pool.spawn([&, go] {
      ++waiting;
      go.wait();
      ++done;
    });
  }
  auto until = [](auto pred) {
    auto deadline = std::chrono::steady_clock::now() + kHang;
    while (!pred() && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
    return pred();
  };
  // Three wait at the ceiling; the fourth task waits for one of them.
  ASSERT_TRUE(until([&] { return waiting == 3; }));
  EXPECT_EQ(pool.threads(), 3u);
  word.set_value();
  ASSERT_TRUE(until([&] { return done == 4; }));
  ASSERT_TRUE(until([&] { return pool.threads() == 1; }));
  pool.spawn([&] { ++done; });
  ASSERT_TRUE(until([&] { return done == 5; }));
}
}  // namespace
}  // namespace dn::test

// The native cost of one admitted JSON call, from the request to its
// answer: the checks, the origin kind, the key, the permission look-up, the
// routing and the answer's forming.
#include <benchmark/benchmark.h>

#include "config/context.hpp"
#include "framework/app/args.hpp"
#include "framework/headless/headless_backend.hpp"
#include "framework/runtime/builder.hpp"

namespace dn {
namespace {
const std::string kHosted = "https://os.dunmar.test";

// Answers `exists` by echoing the request body, so the plugin road costs only routing and the
// reply; any other command returns false and stays unhandled.
class EchoFs : public Plugin {
 public:
  std::string name() const override { return "fs"; }
  bool handle(Invoke& invoke) override {
    if (invoke.command != "exists") return false;
    invoke.reply.resolve(std::get<Json>(invoke.body));
    return true;
  }
};

struct Fixture {
  Fixture() {
    auto backend = std::make_unique<HeadlessBackend>();
    hb = backend.get();
    Builder b;
    b.plugin(std::make_shared<EchoFs>());
    // App-level route for open_url: a missing or ill-typed url becomes a rejection, otherwise the
    // url is echoed in the answer.
    b.invoke_handler([](Invoke& invoke) {
      if (invoke.command != "open_url") return false;
      auto url = args::required<std::string>(invoke, "url");
      if (url) {
        invoke.reply.resolve(Json{{"kind", "open_url"}, {"ok", true}, {"url", *url}});
      } else {
        invoke.reply.reject(url.error());
      }
      return true;
    });
    config::Settings settings{kHosted, "https://ai.dunmar.test", "http://localhost:5173/app/os/"};
    // hb points into the backend that is moved here, so it stays usable only while app holds the
    // built App.
    app.emplace(*b.build(config::generated_context({}, settings), std::move(backend)));
    app->run_return(nullptr);
    hooks = hb->window("main")->hooks;
  }
  SchemeRequest request(const std::string& command, const std::string& body) const {
    SchemeRequest r;
    r.method = "POST";
    r.uri = "ipc://localhost/" + command;
    // Headers as a page would send them: the app's own invoke key and the hosted origin, with
    // fixed callback and error ids.
    r.headers = {{"Content-Type", "application/json"},
                 {"Bridge-Invoke-Key", app->invoke_key()},
                 {"Origin", kHosted},
                 {"Bridge-Callback", "3971"},
                 {"Bridge-Error", "3972"},
                 {"Accept", "*/*"},
                 {"User-Agent", "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15"}};
    r.read_body = body_of(Bytes(body.begin(), body.end()));
    return r;
  }
  HeadlessBackend* hb = nullptr;
  std::optional<App> app;
  WebviewHooks hooks;
};

void run_scheme_call(benchmark::State& state, const std::string& command, const std::string& body) {
  Fixture f;
  // Built once outside the loop, so request forming is not part of the timed cost.
  const SchemeRequest prepared = f.request(command, body);
  int status = 0;
  for (auto _ : state) {
    // status keeps the last answer's status; after the loop, anything but 200 marks the run as
    // failed instead of reporting the time of a rejected call.
    f.hooks.ipc_request(f.hb->page("main"), prepared, [&](SchemeResponse r) { status = r.status; });
    benchmark::DoNotOptimize(status);
  }
  if (status != 200) state.SkipWithError("the call was not answered");
}

void BM_SchemeAppCommand(benchmark::State& state) {
  run_scheme_call(state, "open_url", R"({"url":"https://os.dunmar.test/app/os/login"})");
}
BENCHMARK(BM_SchemeAppCommand);

void BM_SchemePluginCommand(benchmark::State& state) {
  // The command name is percent-encoded in the path: %3A is ':' and %7C is '|', giving
  // plugin:fs|exists.
  run_scheme_call(state, "plugin%3Afs%7Cexists", R"({"path":"$APPDATA/dunmar/x.json"})");
}
BENCHMARK(BM_SchemePluginCommand);

void BM_ScriptMessageAppCommand(benchmark::State& state) {
  Fixture f;
  // On the script-message road the invoke key travels inside the JSON text instead of a header.
  const std::string text = Json{
      {"cmd", "open_url"},
      {"callback", 3971},
      {"error", 3972},
      {"payload", {{"url", "https://os.dunmar.test/app/os/login"}}},
      {"options", {{"headers", Json::object()}}},
      {"__BRIDGE_INVOKE_KEY__",
       f.app->invoke_key()}}.dump();
  const PageDocument from = f.hb->page("main");
  auto& evaluated = f.hb->window("main")->evaluated;
  for (auto _ : state) {
    f.hooks.script_message(from, kHosted, text);
    // Clearing the headless window's evaluated list each round keeps it from growing across
    // iterations.
    evaluated.clear();
  }
}
BENCHMARK(BM_ScriptMessageAppCommand);
}  // namespace
}  // namespace dn

// The page-to-answer round trip of a trivial command in real WebKitGTK, over
// the whole bridge (page invoke -> ipc scheme -> checks, permission lookup,
// routing -> answer -> promise resolved), against a bare scheme handler on
// the same web context that answers the same bytes with no checks. Samples
// of the two roads alternate in one run and are timed inside the page with
// performance.now(); `bridge_us` and `bare_us` are the medians per call and
// `ratio` is bridge over bare. A second benchmark times the same calls on
// the script-message road, on a page of the same origin whose policy blocks
// the scheme; `message_us` is the median per call.
//
// It needs a display and is not part of ctest. Run it from a release build:
//   xvfb-run -a build/release/bench/bridge_webkit_bench
// Google Benchmark's options apply (for example --benchmark_repetitions=5).
#include <benchmark/benchmark.h>

#include <optional>
#include <string>
#include <vector>

#include "bench/webkit_page_samples.hpp"
#include "framework/app/invoke.hpp"
#include "framework/base/error.hpp"

namespace dn {
namespace {
constexpr int kCallsPerSample = 200;
constexpr const char* kAnswer = "true";
// A page of the front-end origin on which only script messages reach the
// native side.
constexpr const char* kBlockedPath = "/app/os/blocked";

// The trivial command: a granted file command that answers true.
class TrueFs : public Plugin {
 public:
  std::string name() const override { return "fs"; }
  bool handle(Invoke& invoke) override {
    if (invoke.command != "exists") return false;
    invoke.reply.resolve(Json(true));
    return true;
  }
};

// The bare handler: the answer the bridge gives the command, byte for byte
// in body and headers, with nothing looked at.
void on_bare(WebKitURISchemeRequest* request, gpointer) {
  if (bench::is_preflight(request)) {
    bench::finish_bare_text(request, "", nullptr);
    return;
  }
  // The body is taken off the request as any handler must.
  if (GInputStream* body = webkit_uri_scheme_request_get_http_body(request)) {
    guint8 buf[4096];
    while (g_input_stream_read(body, buf, sizeof buf, nullptr, nullptr) > 0) {
    }
    g_object_unref(body);
  }
  bench::finish_bare_text(request, kAnswer, "application/json");
}

// Page functions that make `n` calls one after the other and return the
// milliseconds they took, or throw on a wrong answer.
std::string bridge_sample(int n) {
  return "const I = window.__BRIDGE_INTERNALS__; const n = " + std::to_string(n) + R"(;
    const t0 = performance.now();
    for (let i = 0; i < n; ++i) {
      if ((await I.invoke('plugin:fs|exists', { path: '/x' })) !== true) throw new Error('wrong answer');
    }
    return performance.now() - t0;)";
}

// The same request as the bridge scripts make it (same path, body and
// headers), read back the same way, by plain fetch to the bare scheme.
std::string bare_sample(int n) {
  return "const n = " + std::to_string(n) + R"(;
    const cmd = 'plugin:fs|exists';
    const t0 = performance.now();
    for (let i = 0; i < n; ++i) {
      const headers = new Headers({});
      headers.set('Content-Type', 'application/json');
      headers.set('Bridge-Callback', String(crypto.getRandomValues(new Uint32Array(1))[0]));
      headers.set('Bridge-Error', String(crypto.getRandomValues(new Uint32Array(1))[0]));
      headers.set('Bridge-Invoke-Key', '00000000000000000000');
      const response = await fetch('bare://localhost/' + encodeURIComponent(cmd),
                                   { method: 'POST', body: JSON.stringify({ path: '/x' }), headers });
      const type = (response.headers.get('Content-Type') || '').split(',')[0].split(';')[0].trim();
      const ok = response.headers.get('Bridge-Response') === 'ok';
      if (!ok || type !== 'application/json' || (await response.json()) !== true) throw new Error('wrong answer');
    }
    return performance.now() - t0;)";
}

// Milliseconds of one sample, or the reason it failed.
std::expected<double, Error> sample(const std::string& body) {
  auto r = bench::page_sample(body);
  if (!r) return std::unexpected(r.error());
  if (!r->is_number()) return std::unexpected("no time from the page: " + r->dump());
  return r->get<double>();
}

void BM_BridgeOverBare(benchmark::State& state) {
  const std::string bridge = bridge_sample(kCallsPerSample), bare = bare_sample(kCallsPerSample);
  // Warm-up: preflights, caches and the first compilation of both loops.
  for (const auto* body : {&bridge, &bare}) {
    if (auto w = sample(*body); !w) {
      state.SkipWithError(("warm-up failed: " + w.error().text).c_str());
      return;
    }
  }
  std::vector<double> bridge_ms, bare_ms;
  bool bare_first = false;
  for (auto _ : state) {
    // Alternate which road goes first so that drift falls on both.
    bare_first = !bare_first;
    std::optional<double> a, b;
    for (int k = 0; k < 2; ++k) {
      const bool is_bare = (k == 0) == bare_first;
      auto t = sample(is_bare ? bare : bridge);
      if (!t) {
        state.SkipWithError(t.error().text.c_str());
        return;
      }
      (is_bare ? b : a) = *t;
    }
    bridge_ms.push_back(*a);
    bare_ms.push_back(*b);
    // The reported time is that of one call over the whole bridge.
    state.SetIterationTime(*a / 1000.0 / kCallsPerSample);
  }
  if (bridge_ms.empty()) return;
  const double bridge_us = bench::median(bridge_ms) * 1000.0 / kCallsPerSample;
  const double bare_us = bench::median(bare_ms) * 1000.0 / kCallsPerSample;
  state.counters["bridge_us"] = bridge_us;
  state.counters["bare_us"] = bare_us;
  state.counters["ratio"] = bridge_us / bare_us;
  state.counters["calls_per_sample"] = kCallsPerSample;
}
// The manual time is per call while an iteration makes many: a fixed count
// keeps the run short.
BENCHMARK(BM_BridgeOverBare)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(50);

// Loads the page at path in the main web view and waits until it is complete.
bool open_page(const std::string& path) {
  if (!bench::page_sample("location.href = '" + path + "'; return 1;")) return false;
  return bench::g_harness->wait_until([&] {
    auto r = bench::g_harness->eval("return [location.pathname, document.readyState];",
                                    std::chrono::seconds(2));
    return r && *r == Json::array({path, "complete"});
  });
}

void BM_ScriptMessageRoad(benchmark::State& state) {
  if (!open_page(kBlockedPath)) {
    state.SkipWithError("the blocked page did not load");
    return;
  }
  const std::string calls = bridge_sample(kCallsPerSample);
  // Warm-up: the first call finds the scheme blocked and switches roads.
  if (auto w = sample(calls); !w) {
    state.SkipWithError(("warm-up failed: " + w.error().text).c_str());
    return;
  }
  std::vector<double> message_ms;
  for (auto _ : state) {
    auto t = sample(calls);
    if (!t) {
      state.SkipWithError(t.error().text.c_str());
      return;
    }
    message_ms.push_back(*t);
    state.SetIterationTime(*t / 1000.0 / kCallsPerSample);
  }
  open_page(e2e::kFrontendPath);
  if (message_ms.empty()) return;
  state.counters["message_us"] = bench::median(message_ms) * 1000.0 / kCallsPerSample;
  state.counters["calls_per_sample"] = kCallsPerSample;
}
BENCHMARK(BM_ScriptMessageRoad)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(50);
}  // namespace
}  // namespace dn

int main(int argc, char** argv) {
  dn::e2e::Options options;
  options.plugins = {std::make_shared<dn::TrueFs>()};
  dn::e2e::Page blocked{"<!doctype html><body>blocked</body>"};
  blocked.headers.emplace_back("Content-Security-Policy", "connect-src 'self'");
  options.pages[dn::kBlockedPath] = blocked;
  return dn::bench::run_benchmarks(argc, argv, &dn::on_bare, std::move(options));
}

// The page-to-answer round trip of a trivial command in real WebKitGTK, over
// the whole bridge (page invoke -> ipc scheme -> checks, permission lookup,
// routing -> answer -> promise resolved), against a bare scheme handler on
// the same web context that answers the same bytes with no checks. Samples
// of the two roads alternate in one run and are timed inside the page with
// performance.now(); `bridge_us` and `bare_us` are the medians per call and
// `ratio` is bridge over bare.
//
// It needs a display and is not part of ctest. Run it from a release build:
//   xvfb-run -a build/release/bench/bridge_webkit_bench
// Google Benchmark's options apply (for example --benchmark_repetitions=5).
#include <benchmark/benchmark.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "framework/app/invoke.hpp"
#include "tests/e2e/harness.hpp"

namespace dn {
namespace {
constexpr int kCallsPerSample = 200;
constexpr const char* kAnswer = "true";

// The trivial command: a granted file command that answers true.
class TrueFs : public Plugin {
 public:
  std::string name() const override { return "fs"; }
  bool handle(Invoke& invoke) override {
    if (invoke.command != "exists") return false;
    invoke.resolver.resolve(Json(true));
    return true;
  }
};

// The bare handler: the answer the bridge gives the command, byte for byte
// in body and headers, with nothing looked at.
void finish(WebKitURISchemeRequest* request, const char* body, const char* type, bool answer) {
  const gsize size = std::char_traits<char>::length(body);
  GInputStream* stream =
      g_memory_input_stream_new_from_data(body, static_cast<gssize>(size), nullptr);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
  webkit_uri_scheme_response_set_status(response, 200, nullptr);
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  if (answer) {
    webkit_uri_scheme_response_set_content_type(response, type);
    soup_message_headers_append(headers, "Content-Type", type);
    soup_message_headers_append(headers, "Bridge-Response", "ok");
  } else {
    soup_message_headers_append(headers, "Access-Control-Allow-Headers", "*");
  }
  soup_message_headers_append(headers, "Access-Control-Allow-Origin", "*");
  soup_message_headers_append(headers, "Access-Control-Expose-Headers", "Bridge-Response");
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

void on_bare(WebKitURISchemeRequest* request, gpointer) {
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  if (method && std::string_view(method) == "OPTIONS") {
    finish(request, "", nullptr, false);
    return;
  }
  // The body is taken off the request as any handler must.
  if (GInputStream* body = webkit_uri_scheme_request_get_http_body(request)) {
    guint8 buf[4096];
    while (g_input_stream_read(body, buf, sizeof buf, nullptr, nullptr) > 0) {
    }
    g_object_unref(body);
  }
  finish(request, kAnswer, "application/json", true);
}

// Registered before the first web view exists, so that every view has it.
void register_bare_scheme() {
  WebKitWebContext* context = webkit_web_context_get_default();
  webkit_web_context_register_uri_scheme(context, "bare", &on_bare, nullptr, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "bare");
  webkit_security_manager_register_uri_scheme_as_secure(security, "bare");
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

e2e::Harness* g_harness = nullptr;

// Milliseconds of one sample, or the reason it failed.
std::expected<double, std::string> sample(const std::string& body) {
  auto r = g_harness->eval(body, std::chrono::seconds(60));
  if (!r) return std::unexpected(r.error());
  if (!r->is_number()) return std::unexpected("no time from the page: " + r->dump());
  return r->get<double>();
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const std::size_t m = v.size() / 2;
  return v.size() % 2 ? v[m] : (v[m - 1] + v[m]) / 2;
}

void BM_BridgeOverBare(benchmark::State& state) {
  const std::string bridge = bridge_sample(kCallsPerSample), bare = bare_sample(kCallsPerSample);
  // Warm-up: preflights, caches and the first compilation of both loops.
  for (const auto* body : {&bridge, &bare}) {
    if (auto w = sample(*body); !w) {
      state.SkipWithError(("warm-up failed: " + w.error()).c_str());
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
        state.SkipWithError(t.error().c_str());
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
  const double bridge_us = median(bridge_ms) * 1000.0 / kCallsPerSample;
  const double bare_us = median(bare_ms) * 1000.0 / kCallsPerSample;
  state.counters["bridge_us"] = bridge_us;
  state.counters["bare_us"] = bare_us;
  state.counters["ratio"] = bridge_us / bare_us;
  state.counters["calls_per_sample"] = kCallsPerSample;
}
// The manual time is per call while an iteration makes many: a fixed count
// keeps the run short.
BENCHMARK(BM_BridgeOverBare)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(50);
}  // namespace
}  // namespace dn

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  if (!gtk_init_check(nullptr, nullptr)) {
    std::fprintf(stderr, "no display: run this benchmark under xvfb-run\n");
    return 1;
  }
  dn::register_bare_scheme();
  dn::e2e::Options options;
  options.plugins = {std::make_shared<dn::TrueFs>()};
  dn::e2e::Harness harness(options);
  dn::g_harness = &harness;
  harness.run([](dn::e2e::Harness&) { benchmark::RunSpecifiedBenchmarks(); });
  dn::g_harness = nullptr;
  benchmark::Shutdown();
  return 0;
}

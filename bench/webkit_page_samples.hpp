#pragma once
// What the real-WebKit benchmarks share: page functions timed inside the
// page on the end-to-end harness, medians of the samples, and a bare scheme
// handler's answer with the same headers as the bridge's answers.
#include <benchmark/benchmark.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/base/error.hpp"
#include "tests/support/page_harness.hpp"

namespace dn::bench {
// The harness the benchmarks run in; set while they run.
inline e2e::Harness* g_harness = nullptr;

// The result of a page function body, or the reason it failed. A sample may
// take long (eight mebibytes through a slow machine), never forever.
inline std::expected<Json, Error> page_sample(const std::string& body) {
  return g_harness->eval(body, std::chrono::minutes(2));
}

inline double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const std::size_t m = v.size() / 2;
  return v.size() % 2 ? v[m] : (v[m - 1] + v[m]) / 2;
}

// Finishes a bare request as the bridge finishes its answers: status 200, the
// same headers, and the body (taken). `type` null answers a preflight.
inline void finish_bare(WebKitURISchemeRequest* request, GBytes* body, const char* type) {
  GInputStream* stream = g_memory_input_stream_new_from_bytes(body);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(body)));
  webkit_uri_scheme_response_set_status(response, 200, nullptr);
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  if (type) {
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
  g_bytes_unref(body);
}

inline void finish_bare_text(WebKitURISchemeRequest* request, std::string_view body,
                             const char* type) {
  finish_bare(request, g_bytes_new(body.data(), body.size()), type);
}

inline bool is_preflight(WebKitURISchemeRequest* request) {
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  return method && std::string_view(method) == "OPTIONS";
}

// Registers the `bare` scheme before the first web view exists, so that
// every view has it.
inline void register_bare_scheme(WebKitURISchemeRequestCallback handler) {
  WebKitWebContext* context = webkit_web_context_get_default();
  webkit_web_context_register_uri_scheme(context, "bare", handler, nullptr, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "bare");
  webkit_security_manager_register_uri_scheme_as_secure(security, "bare");
}

// Runs the benchmarks inside the harness's event loop, with the bare scheme
// served by `handler`.
inline int run_benchmarks(int argc, char** argv, WebKitURISchemeRequestCallback handler,
                          e2e::Options options,
                          const std::function<void(e2e::Harness&)>& before = {}) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  if (!gtk_init_check(nullptr, nullptr)) {
    std::fprintf(stderr, "no display: run this benchmark under xvfb-run\n");
    return 1;
  }
  register_bare_scheme(handler);
  e2e::Harness harness(std::move(options));
  if (before) before(harness);
  g_harness = &harness;
  harness.run([](e2e::Harness&) { benchmark::RunSpecifiedBenchmarks(); });
  g_harness = nullptr;
  benchmark::Shutdown();
  return 0;
}
}  // namespace dn::bench

// The cost of `exists`, which runs on the main thread: a short path inside
// the scope, and paths of 1 KB, 10 KB and 100 KB, inside the scope (below a
// folder that does not exist) and outside it. The counter "per_byte"
// (seconds per byte of the path) shows whether the cost grows with the length alone.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "config/context.hpp"
#include "framework/app/invoke.hpp"
#include "framework/headless/headless_backend.hpp"
#include "framework/runtime/builder.hpp"
#include "plugins/fs/fs_plugin.hpp"

namespace {
namespace fs = std::filesystem;
using dn::Json;

// A headless application with the fs plugin whose home folder is a fresh
// folder holding the Dunmar folder.
class Files {
 public:
  Files() {
    std::string pattern = (fs::temp_directory_path() / "dn-fs-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    root_ = pattern;
    home = root_ / "home";
    fs::create_directories(home / "Dunmar");
    ::setenv("HOME", home.c_str(), 1);
    auto backend = std::make_unique<dn::HeadlessBackend>();
    hb_ = backend.get();
    auto built = dn::Builder()
                     .plugin(dn::plugins::fs::make())
                     .build(dn::config::generated_context({}), std::move(backend));
    if (!built) std::abort();
    app_.emplace(std::move(*built));
    app_->run_return(nullptr);
  }
  ~Files() {
    app_.reset();
    std::error_code ec;
    fs::remove_all(root_, ec);
  }

  // Calls `exists` on the path; the answer is on hand when the call returns,
  // as the command runs on the calling thread.
  bool exists(const std::string& path) {
    std::optional<dn::InvokeResponse> answer;
    dn::Invoke invoke;
    invoke.command = "exists";
    invoke.body = Json{{"path", path}};
    invoke.app = app_->handle();
    invoke.window_label = invoke.webview_label = "main";
    invoke.reply = dn::CallAnswer([&answer](dn::InvokeResponse r) { answer = std::move(r); });
    app_->handle().plugin("fs")->handle(invoke);
    return answer.has_value();
  }

  fs::path home;

 private:
  fs::path root_;
  dn::HeadlessBackend* hb_ = nullptr;
  std::optional<dn::App> app_;
};

// A path of about `bytes` bytes: `start` followed by components "/ab".
std::string long_path(const std::string& start, std::size_t bytes) {
  std::string out = start;
  while (out.size() < bytes) out += "/ab";
  return out;
}

void run_exists(benchmark::State& state, bool inside) {
  Files files;
  const std::string start = inside ? (files.home / "Dunmar/missing").native() : "/no-such-folder";
  const std::string path = state.range(0) == 0 ? (files.home / "Dunmar/x.txt").native()
                                               : long_path(start, state.range(0));
  for (auto _ : state) {
    if (!files.exists(path)) state.SkipWithError("no answer");
  }
  // Seconds per byte of the path, per call.
  state.counters["per_byte"] = benchmark::Counter(
      static_cast<double>(path.size()),
      benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_ExistsInside(benchmark::State& state) { run_exists(state, true); }
void BM_ExistsOutside(benchmark::State& state) { run_exists(state, false); }
}  // namespace

BENCHMARK(BM_ExistsInside)
    ->Arg(0)
    ->Arg(1000)
    ->Arg(10000)
    ->Arg(100000)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ExistsOutside)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond);

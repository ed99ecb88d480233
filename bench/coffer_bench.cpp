// The secret store's costs. Key derivation: `initialize` and `save` beside
// the bare key derivations they run (Argon2id with the store's parameters,
// scrypt with the work factor 19), so that their ratio shows what the store
// adds. Store records: one `save_store_record` and one `get_store_record` in
// a client holding 10, 1,000 or 100,000 records.
#include <argon2.h>
#include <benchmark/benchmark.h>
#include <sodium.h>
#include <stdlib.h>

#include <array>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "config/context.hpp"
#include "framework/app/invoke.hpp"
#include "framework/headless/headless_backend.hpp"
#include "framework/runtime/builder.hpp"
#include "plugins/coffer/coffer_plugin.hpp"

namespace {
namespace fs = std::filesystem;
using dn::Json;

// A headless application with the coffer plugin, in a fresh folder.
class Coffer {
 public:
  Coffer() {
    std::string pattern = (fs::temp_directory_path() / "dn-coffer-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    root_ = pattern;
    snapshot = (root_ / "a.snapshot").string();
    auto backend = std::make_unique<dn::HeadlessBackend>();
    hb_ = backend.get();
    auto built = dn::Builder()
                     .plugin(dn::plugins::coffer::make(root_ / "salt.txt"))
                     .build(dn::config::generated_context({}), std::move(backend));
    if (!built) std::abort();
    app_.emplace(std::move(*built));
    app_->run_return(nullptr);
  }
  ~Coffer() {
    app_.reset();
    std::error_code ec;
    fs::remove_all(root_, ec);
  }

  // Calls the command and waits for its answer; false when it failed.
  bool call(const std::string& command, Json body) {
    auto answer = std::make_shared<std::optional<dn::InvokeResponse>>();
    dn::Invoke invoke;
    invoke.command = command;
    invoke.body = std::move(body);
    invoke.app = app_->handle();
    invoke.window_label = invoke.webview_label = "main";
    dn::HeadlessBackend* loop = hb_;
    invoke.reply = dn::CallAnswer([answer, loop](dn::InvokeResponse r) {
      loop->post([answer, r = std::move(r)] { *answer = std::move(r); });
    });
    app_->handle().plugin("coffer")->handle(invoke);
    hb_->pump_until([&] { return answer->has_value(); }, std::chrono::minutes(5));
    return answer->has_value() && (*answer)->kind != dn::InvokeResponse::Kind::Err;
  }
  // Runs the task on the application's worker pool and waits for it, as a
  // command's body runs.
  void on_worker(std::function<void()> task) {
    auto done = std::make_shared<bool>(false);
    dn::HeadlessBackend* loop = hb_;
    app_->handle().spawn([task = std::move(task), done, loop] {
      task();
      loop->post([done] { *done = true; });
    });
    hb_->pump_until([&] { return *done; }, std::chrono::minutes(5));
  }
  bool open() { return call("initialize", {{"snapshotPath", snapshot}, {"password", "pw"}}); }
  bool save() { return call("save", {{"snapshotPath", snapshot}}); }
  bool record(const std::string& command, std::int64_t n) {
    Json body{{"snapshotPath", snapshot}, {"client", "c"}, {"key", "key-" + std::to_string(n)}};
    if (command == "save_store_record") body["value"] = std::array<int, 32>{};
    return call(command, std::move(body));
  }

  std::string snapshot;

 private:
  fs::path root_;
  dn::HeadlessBackend* hb_ = nullptr;
  std::optional<dn::App> app_;
};

constexpr std::array<std::uint8_t, 32> kSalt{1, 2, 3};

void BM_Argon2idBare(benchmark::State& state) {
  std::array<std::uint8_t, 32> key{};
  for (auto _ : state) {
    if (argon2id_hash_raw(2, 19456, 1, "pw", 2, kSalt.data(), kSalt.size(), key.data(),
                          key.size()) != ARGON2_OK)
      state.SkipWithError("argon2id failed");
  }
}

// The store's own call of Argon2id, with its memory mapped for the hash alone.
void BM_Argon2idStore(benchmark::State& state) {
  for (auto _ : state) {
    if (!dn::plugins::coffer::derive_snapshot_key("pw", kSalt)) state.SkipWithError("failed");
  }
}

// The bare call on the worker pool, with the hop there and back that every
// command makes.
void BM_Argon2idBareOnWorker(benchmark::State& state) {
  Coffer coffer;
  for (auto _ : state) {
    coffer.on_worker([] {
      std::array<std::uint8_t, 32> key{};
      argon2id_hash_raw(2, 19456, 1, "pw", 2, kSalt.data(), kSalt.size(), key.data(), key.size());
    });
  }
}

void BM_ScryptBare(benchmark::State& state) {
  std::array<std::uint8_t, 32> key{};
  std::array<std::uint8_t, 44> salt{};
  for (auto _ : state) {
    if (crypto_pwhash_scryptsalsa208sha256_ll(kSalt.data(), kSalt.size(), salt.data(), salt.size(),
                                              std::uint64_t{1} << 19, 8, 1, key.data(),
                                              key.size()) != 0)
      state.SkipWithError("scrypt failed");
  }
}

// A path where no file is: Argon2id and the salt file only.
void BM_InitializeNew(benchmark::State& state) {
  Coffer coffer;
  for (auto _ : state) {
    if (!coffer.open()) state.SkipWithError("initialize failed");
  }
}

// An existing file: Argon2id, then scrypt to open the file.
void BM_InitializeExisting(benchmark::State& state) {
  Coffer coffer;
  if (!coffer.open() ||
      !coffer.call("create_client", {{"snapshotPath", coffer.snapshot}, {"client", "c"}}) ||
      !coffer.save())
    state.SkipWithError("set-up failed");
  for (auto _ : state) {
    if (!coffer.open()) state.SkipWithError("initialize failed");
  }
}

// scrypt to seal the file, then the write to the device.
void BM_Save(benchmark::State& state) {
  Coffer coffer;
  if (!coffer.open() ||
      !coffer.call("create_client", {{"snapshotPath", coffer.snapshot}, {"client", "c"}}))
    state.SkipWithError("set-up failed");
  for (auto _ : state) {
    if (!coffer.save()) state.SkipWithError("save failed");
  }
}

BENCHMARK(BM_Argon2idBare)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(BM_Argon2idBareOnWorker)->Unit(benchmark::kMillisecond)->MinTime(2)->UseRealTime();
BENCHMARK(BM_Argon2idStore)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(BM_InitializeNew)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(BM_ScryptBare)->Unit(benchmark::kMillisecond)->MinTime(5);
BENCHMARK(BM_Save)->Unit(benchmark::kMillisecond)->MinTime(5);
BENCHMARK(BM_InitializeExisting)->Unit(benchmark::kMillisecond)->MinTime(5);

// A client holding state.range(0) records; each iteration writes or reads
// one of them.
void StoreRecords(benchmark::State& state, const std::string& command) {
  Coffer coffer;
  const std::int64_t records = state.range(0);
  bool ready = coffer.open() &&
               coffer.call("create_client", {{"snapshotPath", coffer.snapshot}, {"client", "c"}});
  for (std::int64_t n = 0; ready && n < records; ++n) ready = coffer.record("save_store_record", n);
  if (!ready) state.SkipWithError("set-up failed");
  std::int64_t n = 0;
  for (auto _ : state) {
    if (!coffer.record(command, (n++ * 7919) % records)) state.SkipWithError("call failed");
  }
}
void BM_SaveStoreRecord(benchmark::State& state) { StoreRecords(state, "save_store_record"); }
void BM_GetStoreRecord(benchmark::State& state) { StoreRecords(state, "get_store_record"); }
BENCHMARK(BM_SaveStoreRecord)
    ->Arg(10)
    ->Arg(1000)
    ->Arg(100000)
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();
BENCHMARK(BM_GetStoreRecord)
    ->Arg(10)
    ->Arg(1000)
    ->Arg(100000)
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();
}  // namespace

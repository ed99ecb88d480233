// Large payloads in real WebKitGTK: the page writes a text of 1 KiB to
// 8 MiB with the fs page functions (`write_text_file`) and reads it back
// (`read_text_file`), against a bare scheme handler in the same process that
// takes the same bytes, writes them to the same file with the same
// crash-safe disk work (a temporary file, synced, renamed over the file, the
// folder synced), reads the file back and answers its bytes, all on the main
// thread. Both roads encode the text
// to UTF-8 on the page and decode the answer to text again, and both pay the
// disk. Samples of the two roads alternate in one run and are timed inside
// the page; `dunmar_ms` and `bare_ms` are the medians of one write plus one
// read, the `*_write_ms` and `*_read_ms` counters split them, and `ratio`,
// `write_ratio` and `read_ratio` are dunmar over bare.
//
// It needs a display and is not part of ctest. Run it from a release build:
//   xvfb-run -a build/release/bench/payload_webkit_bench
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "bench/webkit_page_samples.hpp"
#include "framework/base/error.hpp"

namespace dn {
namespace {
// The file both roads write and read, in the folder the file commands may use.
std::string g_file;

// Everything the body stream holds, read with its announced length as the
// first guess of the size.
GBytes* take_body(WebKitURISchemeRequest* request) {
  GInputStream* body = webkit_uri_scheme_request_get_http_body(request);
  if (!body) return g_bytes_new(nullptr, 0);
  gsize capacity = 65536;
  if (SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request)) {
    if (goffset length = soup_message_headers_get_content_length(headers); length > 0) {
      capacity = static_cast<gsize>(length) + 1;
    }
  }
  auto* data = static_cast<guint8*>(g_malloc(capacity));
  gsize size = 0;
  while (true) {
    if (size == capacity) data = static_cast<guint8*>(g_realloc(data, capacity *= 2));
    gssize n = g_input_stream_read(body, data + size, capacity - size, nullptr, nullptr);
    if (n <= 0) break;
    size += static_cast<gsize>(n);
  }
  g_object_unref(body);
  return g_bytes_new_take(data, size);
}

// The same crash-safe disk work as the file command's: a temporary file
// beside the target, filled and synced, renamed over it, and the folder
// synced.
bool write_file(GBytes* bytes) {
  const std::filesystem::path target = g_file;
  const std::string temporary = (target.parent_path() / ".bare.tmp").native();
  ::unlink(temporary.c_str());
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  gsize size = 0;
  auto* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
  bool ok = true;
  while (ok && size > 0) {
    ssize_t n = ::write(fd, data, size);
    ok = n > 0;
    if (ok) {
      data += n;
      size -= static_cast<gsize>(n);
    }
  }
  ok = ::fsync(fd) == 0 && ok;
  ok = ::close(fd) == 0 && ok;
  ok = ok && ::rename(temporary.c_str(), g_file.c_str()) == 0;
  const int folder = ::open(target.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ok = folder >= 0 && ::fsync(folder) == 0 && ok;
  if (folder >= 0) ::close(folder);
  return ok;
}

GBytes* read_file() {
  const int fd = ::open(g_file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return nullptr;
  struct stat st {};
  ::fstat(fd, &st);
  const auto capacity = static_cast<gsize>(st.st_size);
  auto* data = static_cast<char*>(g_malloc(capacity + 1));
  gsize size = 0;
  while (size < capacity) {
    ssize_t n = ::read(fd, data + size, capacity - size);
    if (n <= 0) break;
    size += static_cast<gsize>(n);
  }
  ::close(fd);
  return g_bytes_new_take(data, size);
}

// The bare road: `write` takes the body into the file and answers null,
// `read` answers the file's bytes.
void on_bare(WebKitURISchemeRequest* request, gpointer) {
  if (bench::is_preflight(request)) {
    bench::finish_bare_text(request, "", nullptr);
    return;
  }
  const std::string_view path = webkit_uri_scheme_request_get_path(request);
  GBytes* body = take_body(request);
  if (path == "/write") {
    const bool ok = write_file(body);
    g_bytes_unref(body);
    bench::finish_bare_text(request, ok ? "null" : "\"write failed\"", "application/json");
    return;
  }
  g_bytes_unref(body);
  if (GBytes* bytes = read_file()) {
    bench::finish_bare(request, bytes, "application/octet-stream");
  } else {
    bench::finish_bare_text(request, "\"read failed\"", "application/json");
  }
}

// Page functions that write and read the payload `n` times and return the
// milliseconds of the writes and of the reads, or throw on a wrong answer.
std::string dunmar_sample(int n) {
  return "const n = " + std::to_string(n) + ", path = " + Json(g_file).dump() + R"(;
    const fs = window.__BRIDGE__.fs, text = window.__payload;
    let write = 0, read = 0;
    for (let i = 0; i < n; ++i) {
      const t0 = performance.now();
      await fs.writeTextFile(path, text);
      const t1 = performance.now();
      const back = await fs.readTextFile(path);
      read += performance.now() - t1;
      write += t1 - t0;
      if (back !== text) throw new Error('wrong text back');
    }
    return [write, read];)";
}

// The same requests as the fs page functions make them (path, body and
// headers), the answers read back the same way, by plain fetch.
std::string bare_sample(int n) {
  return "const n = " + std::to_string(n) + ", path = " + Json(g_file).dump() + R"(;
    const text = window.__payload;
    const call = async (what, body, type, extra) => {
      const headers = new Headers(extra);
      headers.set('Content-Type', type);
      headers.set('Bridge-Callback', String(crypto.getRandomValues(new Uint32Array(1))[0]));
      headers.set('Bridge-Error', String(crypto.getRandomValues(new Uint32Array(1))[0]));
      headers.set('Bridge-Invoke-Key', '00000000000000000000');
      const response = await fetch('bare://localhost/' + what, { method: 'POST', body, headers });
      if (response.headers.get('Bridge-Response') !== 'ok') throw new Error('wrong answer');
      return response;
    };
    let write = 0, read = 0;
    for (let i = 0; i < n; ++i) {
      const t0 = performance.now();
      const body = new TextEncoder().encode(text);
      const written = await call('write', body, 'application/octet-stream',
                                 { path: encodeURIComponent(path), options: JSON.stringify(undefined) });
      if ((await written.json()) !== null) throw new Error('write failed');
      const t1 = performance.now();
      const answer = await call('read', JSON.stringify({ path }), 'application/json', {});
      const back = new TextDecoder('utf-8').decode(await answer.arrayBuffer());
      read += performance.now() - t1;
      write += t1 - t0;
      if (back !== text) throw new Error('wrong text back');
    }
    return [write, read];)";
}

// Milliseconds of the writes and of the reads of one sample.
struct Times {
  double write = 0, read = 0;
};

std::expected<Times, Error> sample(const std::string& body) {
  auto r = bench::page_sample(body);
  if (!r) return std::unexpected(r.error());
  if (!r->is_array() || r->size() != 2 || !(*r)[0].is_number() || !(*r)[1].is_number()) {
    return std::unexpected("no times from the page: " + r->dump());
  }
  return Times{(*r)[0].get<double>(), (*r)[1].get<double>()};
}

// Enough round trips in a sample that the small sizes are not all timer noise.
int calls_per_sample(std::int64_t size) {
  return static_cast<int>(std::clamp<std::int64_t>((16 << 20) / size, 1, 50));
}

void BM_PayloadOverBare(benchmark::State& state) {
  const std::int64_t size = state.range(0);
  const int n = calls_per_sample(size);
  // ASCII text of exactly `size` bytes, made once.
  auto made = bench::page_sample(
      "window.__payload = 'abcdefghijklmnopqrstuvwxyz0123456789 ,.-\\n'.repeat(" +
      std::to_string(size / 41 + 1) + ").slice(0, " + std::to_string(size) + "); return true;");
  if (!made) {
    state.SkipWithError(("the payload was not made: " + made.error().text).c_str());
    return;
  }
  const std::string dunmar = dunmar_sample(n), bare = bare_sample(n);
  // Warm-up: preflights, caches and the first compilation of both loops.
  for (const auto* body : {&dunmar, &bare}) {
    if (auto w = sample(*body); !w) {
      state.SkipWithError(("warm-up failed: " + w.error().text).c_str());
      return;
    }
  }
  std::vector<double> dunmar_write, dunmar_read, dunmar_ms, bare_write, bare_read, bare_ms;
  bool bare_first = false;
  for (auto _ : state) {
    // Alternate which road goes first so that drift falls on both.
    bare_first = !bare_first;
    std::optional<Times> ours, theirs;
    for (int k = 0; k < 2; ++k) {
      const bool is_bare = (k == 0) == bare_first;
      auto t = sample(is_bare ? bare : dunmar);
      if (!t) {
        state.SkipWithError(t.error().text.c_str());
        return;
      }
      (is_bare ? theirs : ours) = *t;
    }
    dunmar_write.push_back(ours->write / n);
    dunmar_read.push_back(ours->read / n);
    dunmar_ms.push_back((ours->write + ours->read) / n);
    bare_write.push_back(theirs->write / n);
    bare_read.push_back(theirs->read / n);
    bare_ms.push_back((theirs->write + theirs->read) / n);
    // The reported time is that of one write and one read through Dunmar.
    state.SetIterationTime(dunmar_ms.back() / 1000.0);
  }
  if (dunmar_ms.empty()) return;
  state.counters["dunmar_ms"] = bench::median(dunmar_ms);
  state.counters["bare_ms"] = bench::median(bare_ms);
  state.counters["ratio"] = bench::median(dunmar_ms) / bench::median(bare_ms);
  state.counters["dunmar_write_ms"] = bench::median(dunmar_write);
  state.counters["dunmar_read_ms"] = bench::median(dunmar_read);
  state.counters["bare_write_ms"] = bench::median(bare_write);
  state.counters["bare_read_ms"] = bench::median(bare_read);
  state.counters["write_ratio"] = bench::median(dunmar_write) / bench::median(bare_write);
  state.counters["read_ratio"] = bench::median(dunmar_read) / bench::median(bare_read);
  state.counters["calls_per_sample"] = n;
  state.SetBytesProcessed(state.iterations() * n * size * 2);
}
BENCHMARK(BM_PayloadOverBare)
    ->Arg(1 << 10)
    ->Arg(64 << 10)
    ->Arg(1 << 20)
    ->Arg(8 << 20)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(30);
}  // namespace
}  // namespace dn

int main(int argc, char** argv) {
  return dn::bench::run_benchmarks(argc, argv, &dn::on_bare, {}, [](dn::e2e::Harness& h) {
    std::filesystem::create_directories(h.home() / "Dunmar");
    dn::g_file = (h.home() / "Dunmar" / "payload.txt").native();
  });
}

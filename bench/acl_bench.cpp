// One access lookup of a granted key, from a local and from a remote origin.
#include <benchmark/benchmark.h>

#include "config/permissions.hpp"

namespace {
// Built once on first use and shared by both benchmarks, so constructing the authority from the
// hosted origin stays out of their timed loops.
const dn::acl::PermissionAuthority& authority() {
  static const auto a = dn::config::make_permission_authority("https://app.dunmar.io");
  return *a;
}

void BM_LookupLocal(benchmark::State& state) {
  const auto& a = authority();
  auto origin = dn::acl::Origin::make_local();
  for (auto _ : state) {
    // Same key, window and webview labels as the remote case, so the two benchmarks differ only in
    // the origin kind.
    benchmark::DoNotOptimize(a.resolve_access("plugin:fs|read_text_file", "main", "main", origin));
  }
}
BENCHMARK(BM_LookupLocal);

void BM_LookupRemote(benchmark::State& state) {
  const auto& a = authority();
  // The remote origin is a page under the origin the authority was made with.
  auto origin =
      dn::acl::Origin::make_remote(*dn::Url::parse("https://app.dunmar.io/app/os/index.html"));
  for (auto _ : state) {
    benchmark::DoNotOptimize(a.resolve_access("plugin:fs|read_text_file", "main", "main", origin));
  }
}
BENCHMARK(BM_LookupRemote);
}  // namespace

// The argument reader: a call body read as JSON (or taken as raw bytes when
// it is not JSON), then every kind of argument asked for under a few keys.
#include "framework/app/args.hpp"

#include <fmt/format.h>

#include "fuzz/fuzz_input.hpp"

namespace {
// The value or a rejection in the one form the page gets.
template <class T>
void ask(const dn::Invoke& invoke, std::string_view key) {
  const std::string start =
      fmt::format("invalid args `{}` for command `{}`: ", key, invoke.command);
  auto required = dn::args::required<T>(invoke, key);
  if (!required) DN_FUZZ_CHECK(required.error().text.starts_with(start));
  auto optional = dn::args::optional<T>(invoke, key);
  if (!optional) DN_FUZZ_CHECK(optional.error().text.starts_with(start));
}

template <class T>
void ask_all_keys(const dn::Invoke& invoke) {
  for (std::string_view key : {"a", "path", "options", ""}) ask<T>(invoke, key);
}

void describe_all(const dn::Json& value) {
  DN_FUZZ_CHECK(!dn::args::describe(value).empty());
  if (value.is_structured()) {
    for (const auto& item : value) describe_all(item);
  }
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  dn::fuzz::Input in(data, size);
  dn::Invoke invoke;
  invoke.command = std::string(in.line());
  const std::string_view body = in.rest();
  dn::Json json = dn::Json::parse(body.begin(), body.end(), nullptr, false);
  if (json.is_discarded()) {
    invoke.body = dn::Bytes(body.begin(), body.end());
  } else {
    describe_all(json);
    invoke.body = std::move(json);
  }
  ask_all_keys<std::string>(invoke);
  ask_all_keys<bool>(invoke);
  ask_all_keys<std::uint32_t>(invoke);
  ask_all_keys<std::uint64_t>(invoke);
  ask_all_keys<std::int64_t>(invoke);
  ask_all_keys<double>(invoke);
  ask_all_keys<dn::Json>(invoke);
  ask_all_keys<std::vector<std::string>>(invoke);
  ask_all_keys<std::vector<std::uint32_t>>(invoke);
  return 0;
}

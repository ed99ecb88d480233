// The reader of `ipc` scheme requests. The first line of the input is the
// request address, each further line up to an empty one a header
// "Name: value", and the rest the body.
#include "framework/bridge/scheme_request.hpp"

#include <glib.h>

#include <algorithm>
#include <cctype>

#include "framework/base/utf8.hpp"
#include "framework/bridge/media_type.hpp"
#include "fuzz/fuzz_input.hpp"

namespace {
// Valid UTF-8; zero bytes count as valid, as they do in the texts we make.
bool valid_utf8(std::string text) {
  std::replace(text.begin(), text.end(), '\0', ' ');
  return g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr);
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  dn::fuzz::Input in(data, size);
  dn::SchemeRequest request;
  request.method = "POST";
  request.uri = std::string(in.line());
  for (std::string_view line = in.line(); !line.empty(); line = in.line()) {
    const auto colon = line.find(':');
    std::string_view value = colon == std::string_view::npos ? "" : line.substr(colon + 1);
    if (value.starts_with(' ')) value.remove_prefix(1);
    request.headers.emplace_back(std::string(line.substr(0, colon)), std::string(value));
  }
  dn::Bytes body(in.rest_bytes().begin(), in.rest_bytes().end());

  const std::string command = dn::bridge::command_from_uri(request.uri);
  DN_FUZZ_CHECK(valid_utf8(command));
  DN_FUZZ_CHECK(dn::utf8::lossy(command) == command);

  for (const auto& [name, value] : request.headers) {
    if (auto essence = dn::bridge::media_type_essence(value)) {
      DN_FUZZ_CHECK(std::count(essence->begin(), essence->end(), '/') == 1);
      DN_FUZZ_CHECK(std::none_of(essence->begin(), essence->end(),
                                 [](unsigned char c) { return std::isupper(c); }));
      DN_FUZZ_CHECK(dn::bridge::media_type_essence(*essence) == essence);
    }
    if (auto id = dn::bridge::parse_callback_id(value)) {
      std::string_view digits = value;
      if (digits.starts_with('+')) digits.remove_prefix(1);
      while (digits.size() > 1 && digits.front() == '0') digits.remove_prefix(1);
      DN_FUZZ_CHECK(std::to_string(*id) == digits);
    }
  }

  auto read = dn::bridge::read_scheme_headers(request);
  if (!read) return 0;
  DN_FUZZ_CHECK(read->call.command == command);
  auto call = dn::bridge::read_scheme_body(std::move(*read), body);
  if (call) DN_FUZZ_CHECK(call->command == command);
  return 0;
}

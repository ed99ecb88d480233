// The file commands' path reader with its percent-decoding. A plain path is
// refused when a component is ".."; under the resource folder every placed
// path stays inside it; the UTF-8 test agrees with the bridge's repair of
// invalid UTF-8.
#include "framework/base/percent.hpp"
#include "framework/base/utf8.hpp"
#include "framework/bridge/scheme_request.hpp"
#include "fuzz/fuzz_input.hpp"
#include "plugins/fs/path_arg.hpp"

namespace {
namespace fsp = dn::plugins::fs;

bool has_dot_dot(const std::filesystem::path& path) {
  for (const auto& part : path) {
    if (part == "..") return true;
  }
  return false;
}

bool is_url(std::string_view text) {
  const auto colon = text.find(':');
  return colon != std::string_view::npos && colon > 1;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  const std::string decoded = dn::percent_decode(text);
  DN_FUZZ_CHECK(decoded.size() <= text.size());
  if (text.find('%') == std::string_view::npos) DN_FUZZ_CHECK(decoded == text);
  DN_FUZZ_CHECK(dn::utf8::is_valid(text) == (dn::utf8::lossy(text) == text));

  auto path = fsp::read_path(text);
  if (!path) {
    DN_FUZZ_CHECK(!path.error().text.empty());
    return 0;
  }
  if (!is_url(text)) DN_FUZZ_CHECK(!has_dot_dot(*path));

  static const dn::PathResolver resolver("io.dunmar.fuzz");
  static const auto resources = resolver.resolve(dn::BaseDirectory::Resource);
  auto placed = fsp::place_under(*path, dn::BaseDirectory::Resource, resolver);
  DN_FUZZ_CHECK(placed.has_value() == resources.has_value());
  if (placed) {
    DN_FUZZ_CHECK(placed->native().starts_with(resources->native()));
    DN_FUZZ_CHECK(!has_dot_dot(placed->lexically_relative(*resources)));
    DN_FUZZ_CHECK(!has_dot_dot(*placed));
  }
  return 0;
}

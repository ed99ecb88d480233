// The file commands' path reader with its URL reading and percent-decoding.
// A URL names an absolute path or is refused; a plain path is kept as
// written, refused when a component is ".."; under the resource folder
// every placed path stays inside it; the UTF-8 test agrees with the
// bridge's repair of invalid UTF-8.
#include "framework/base/file_url.hpp"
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

// An absolute URL by the URL Standard, with a scheme of two characters or more.
bool is_url(std::string_view text) {
  auto url = dn::parse_url_parts(text);
  return url && url->scheme.size() > 1;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  const std::string decoded = dn::percent_decode(text);
  DN_FUZZ_CHECK(decoded.size() <= text.size());
  if (text.find('%') == std::string_view::npos) DN_FUZZ_CHECK(decoded == text);
  DN_FUZZ_CHECK(dn::utf8::is_valid(text) == (dn::utf8::lossy(text) == text));

  const bool url = is_url(text);
  auto path = fsp::read_path(text);
  if (!path) {
    DN_FUZZ_CHECK(path.error().text == (url ? fsp::kNotAPathUrl : fsp::kTraversal));
    return 0;
  }
  // A URL names an absolute path; any other text is kept as it is.
  if (url) {
    DN_FUZZ_CHECK(path->is_absolute());
  } else {
    DN_FUZZ_CHECK(path->native() == text && !has_dot_dot(*path));
  }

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

// Label globs. The first line of the input is a pattern, the rest a label.
// Where the pattern only uses what the system's shell-style matcher reads
// the same way, both decide alike.
#include "framework/base/glob.hpp"

#include <fnmatch.h>

#include "fuzz/fuzz_input.hpp"

namespace {
// No zero byte (the system's matcher takes C strings) and none of the
// bracket forms only it knows: "[^", "[:", "[=", "[.".
bool comparable(std::string_view pattern, std::string_view label) {
  if (pattern.find('\0') != std::string_view::npos || label.find('\0') != std::string_view::npos)
    return false;
  for (std::string_view form : {"[^", "[:", "[=", "[."})
    if (pattern.find(form) != std::string_view::npos) return false;
  return true;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  dn::fuzz::Input in(data, size);
  const std::string pattern_text(in.line());
  const std::string label(in.rest());
  auto glob = dn::Glob::compile(pattern_text);
  if (!glob) {
    DN_FUZZ_CHECK(glob.error().text.starts_with("invalid glob pattern: "));
    return 0;
  }
  const bool matches = glob->matches(label);
  if (comparable(pattern_text, label)) {
    DN_FUZZ_CHECK(matches == (::fnmatch(pattern_text.c_str(), label.c_str(), FNM_NOESCAPE) == 0));
  }
  return 0;
}

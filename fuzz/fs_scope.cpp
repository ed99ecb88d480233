// The file-system scope test. The input's lines are a path, an allow entry
// and a deny entry, then a byte of flags. A path given as an exact pattern
// matches itself; a denied path is refused whatever is allowed; a path the
// user picked is allowed, and so is a file directly in a picked folder.
#include "framework/base/glob.hpp"
#include "framework/base/paths.hpp"
#include "framework/base/utf8.hpp"
#include "fuzz/fuzz_input.hpp"
#include "plugins/fs/path_arg.hpp"
#include "plugins/fs/scope.hpp"

namespace {
namespace fsp = dn::plugins::fs;
namespace stdfs = std::filesystem;

// The program's own patterns hold one "**" at most; with several, matching
// takes time that grows with the power of their number (left to the owners
// of the matcher), so such entries are not tried.
bool several_recursive_wildcards(std::string_view entry) {
  std::size_t count = 0;
  for (std::size_t at = entry.find("**"); at != std::string_view::npos;
       at = entry.find("**", at + 2))
    ++count;
  return count > 1;
}

bool has_glob_characters(std::string_view text) {
  return text.find_first_of("*?[]") != std::string_view::npos;
}

// Absolute, in normal form, naming nothing on disk (so no link or canonical
// form changes what is compared) and without a zero byte.
bool plain_absent_path(const std::string& text) {
  std::error_code ec;
  return text.starts_with('/') && dn::normalise(text).native() == text &&
         text.find('\0') == std::string::npos && !stdfs::exists(stdfs::symlink_status(text, ec)) &&
         dn::utf8::is_valid(text);
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  dn::fuzz::Input in(data, size);
  const std::string path(in.line());
  const std::string allow(in.line());
  const std::string deny(in.line());
  const std::uint8_t flags = in.byte();
  const bool dot_rule = flags & 1;

  const stdfs::path normal = dn::normalise(path);
  DN_FUZZ_CHECK(dn::normalise(normal) == normal);

  auto exact = fsp::compile_path_glob(dn::escape_glob(path));
  DN_FUZZ_CHECK(exact.has_value());
  if (dn::utf8::is_valid(path)) DN_FUZZ_CHECK(exact->matches(path, {true, true}));

  dn::plugins::fs::RuntimeScope runtime;
  if (!several_recursive_wildcards(allow) && !several_recursive_wildcards(deny)) {
    const fsp::ResolvedScope entries{{{stdfs::path(allow)}}, {{stdfs::path(deny)}}};
    auto checked = fsp::check_scope(runtime, entries, path, dot_rule);
    if (!checked) DN_FUZZ_CHECK(!checked.error().text.empty());
  }

  if (plain_absent_path(path) && !has_glob_characters(path)) {
    const fsp::ResolvedScope both{{{stdfs::path(path)}}, {{stdfs::path(path)}}};
    auto denied = fsp::check_scope(runtime, both, path, dot_rule);
    DN_FUZZ_CHECK(!denied && denied.error().text == fsp::forbidden_path(path));

    runtime.allow_file(path);
    DN_FUZZ_CHECK(runtime.is_allowed(path, dot_rule));
  }
  if (plain_absent_path(path) && !(flags & 2)) {
    runtime.allow_folder(path, flags & 4);
    const std::string child = path == "/" ? "/f" : path + "/f";
    DN_FUZZ_CHECK(runtime.is_allowed(child, dot_rule));
  }
  return 0;
}

#include "plugins/shell/shell_plugin.hpp"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <fmt/format.h>
#include <pcre2.h>
#include <utf8proc.h>

#include <array>
#include <string>
#include <utility>

#include "framework/app/args.hpp"
#include "framework/app/invoke.hpp"
#include "plugins/shell/opener.hpp"

namespace dn::embedded {
extern const std::string_view global_api_shell;
extern const std::string_view shell_page_script;
}  // namespace dn::embedded

namespace dn::plugins::shell {
namespace {
constexpr std::array<std::pair<std::string_view, std::string_view>, 12> kPrograms{{
    {"open", "open"},
    {"start", "start"},
    {"xdg-open", "xdg-open"},
    {"gio", "gio"},
    {"gnome-open", "gnome-open"},
    {"kde-open", "kde-open"},
    {"wslview", "wslview"},
    {"firefox", "Firefox"},
    {"chrome", "Google Chrome"},
    {"google chrome", "Google Chrome"},
    {"chromium", "Chromium"},
    {"safari", "Safari"},
}};

// The text lower-cased code point by code point; invalid UTF-8 is kept as it is.
std::string lower_case(std::string_view text) {
  std::string out;
  auto* p = reinterpret_cast<const utf8proc_uint8_t*>(text.data());
  utf8proc_ssize_t left = static_cast<utf8proc_ssize_t>(text.size());
  while (left > 0) {
    utf8proc_int32_t cp = 0;
    utf8proc_ssize_t n = utf8proc_iterate(p, left, &cp);
    if (n <= 0) {
      out.push_back(static_cast<char>(*p));
      ++p;
      --left;
      continue;
    }
    utf8proc_uint8_t buf[4];
    utf8proc_ssize_t m = utf8proc_encode_char(utf8proc_tolower(cp), buf);
    out.append(reinterpret_cast<const char*>(buf), static_cast<std::size_t>(m));
    p += n;
    left -= n;
  }
  return out;
}

// A Unicode word character: alphabetic, a mark, a decimal digit, connector
// punctuation or a joiner. The library's own `\w`, even with PCRE2_UCP,
// takes letters, every kind of number and "_" alone.
constexpr std::string_view kWordCharacter = R"([\p{Alphabetic}\p{M}\p{Nd}\p{Pc}\p{Join_Control}])";

// The open scope's pattern with each `\w` spelled out as above.
std::string compiled_pattern() {
  std::string out;
  for (std::size_t i = 0; i < kOpenScopePattern.size(); ++i) {
    if (kOpenScopePattern.substr(i, 2) == R"(\w)") {
      out += kWordCharacter;
      ++i;
    } else {
      out += kOpenScopePattern[i];
    }
  }
  return out;
}

// The compiled open scope, made once and shared by every thread.
class OpenScope {
 public:
  OpenScope() {
    int code = 0;
    PCRE2_SIZE offset = 0;
    const std::string pattern = compiled_pattern();
    re_ = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(),
                        PCRE2_UTF | PCRE2_UCP, &code, &offset, nullptr);
  }
  ~OpenScope() { pcre2_code_free(re_); }
  OpenScope(const OpenScope&) = delete;
  OpenScope& operator=(const OpenScope&) = delete;

  bool matches(std::string_view text) const {
    if (!re_) return false;
    pcre2_match_data* md = pcre2_match_data_create_from_pattern(re_, nullptr);
    int rc =
        pcre2_match(re_, reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(), 0, 0, md, nullptr);
    pcre2_match_data_free(md);
    return rc >= 0;
  }

 private:
  pcre2_code* re_ = nullptr;
};

std::string scope_refusal() {
  return fmt::format(
      "Scoped command argument at position {} was found, but failed regex validation {}", 0,
      kOpenScopePattern);
}

InvokeResponse open_command(const Invoke& invoke) {
  auto path = args::required<std::string>(invoke, "path");
  if (!path) return InvokeResponse::failure(path.error());
  auto with = args::optional<std::string>(invoke, "with");
  if (!with) return InvokeResponse::failure(with.error());
  std::optional<std::string> program;
  if (*with) {
    program = program_name(**with);
    if (!program) {
      return InvokeResponse::failure(
          args::rejection(invoke, "with", fmt::format("unknown program {}", **with)));
    }
  }
  if (!matches_open_scope(*path)) return InvokeResponse::failure(scope_refusal());
  auto opened = open(*path, program);
  if (!opened)
    return InvokeResponse::failure(fmt::format("Scoped shell IO error: {}", opened.error()));
  return InvokeResponse::ok_value(Json());
}

// The manifest's commands, the default set's first. Only `open` is served
// here.
const TableEntry<WorkerCommand> kCommands[] = {
    // The opener waits for the launcher: that happens on the worker pool.
    {"open", true, open_command}, {"execute"}, {"kill"}, {"spawn"}, {"stdin_write"},
};
}  // namespace

bool matches_open_scope(std::string_view address) {
  // The launcher's arguments end at a NUL byte, so the address it would get
  // is not the one matched here.
  if (address.find('\0') != std::string_view::npos) return false;
  static const OpenScope scope;
  return scope.matches(address);
}

std::optional<std::string> program_name(std::string_view with) {
  std::string lowered = lower_case(with);
  for (const auto& [name, passed] : kPrograms) {
    if (lowered == name) return std::string(passed);
  }
  return std::nullopt;
}

std::span<const TableEntry<WorkerCommand>> command_table() { return kCommands; }

std::shared_ptr<Plugin> make() {
  return std::make_shared<WorkerTablePlugin>("shell", embedded::shell_page_script, kCommands);
}

acl::Manifest manifest() { return acl::command_manifest(command_lines(command_table())); }
std::string_view global_api_script() { return embedded::global_api_shell; }
}  // namespace dn::plugins::shell

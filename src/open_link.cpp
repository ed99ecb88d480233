#include "src/open_link.hpp"

#include <cstdint>

#include "framework/base/error.hpp"
#include "framework/base/utf8.hpp"
#include "plugins/shell/opener.hpp"

namespace dn::desktop {
namespace {
bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

}  // namespace

std::string_view trim_white_space(std::string_view text) {
  std::size_t begin = text.size();
  std::size_t end = 0;
  for (std::size_t pos = 0; pos < text.size();) {
    // A byte that starts no well-formed character stands for itself and is
    // never white space.
    const utf8::Character c = utf8::decode_at(text, pos);
    const std::size_t len = c.valid ? c.length : 1;
    if (!c.valid || !is_white_space(c.code_point)) {
      if (begin == text.size()) begin = pos;
      end = pos + len;
    }
    pos += len;
  }
  return begin < end ? text.substr(begin, end - begin) : std::string_view{};
}

std::expected<std::string, Error> open_link(const AppHandle&, std::string_view link) {
  std::string trimmed(trim_white_space(link));
  if (!trimmed.starts_with("https://") && !trimmed.starts_with("http://")) {
    return std::unexpected(std::string(kOnlyHttpLinks));
  }
  // No open scope and no program: the system's default handler gets it.
  if (auto opened = plugins::shell::open(trimmed); !opened) {
    return std::unexpected(std::move(opened.error()));
  }
  return trimmed;
}
}  // namespace dn::desktop

#include "src/open_link.hpp"

#include <cstdint>

#include "plugins/shell/opener.hpp"

namespace dn::desktop {
namespace {
bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// Decodes the UTF-8 character at text[pos]: its code point and byte length.
// A byte that does not start a well-formed sequence stands for itself with
// a code point that is never white space.
std::pair<char32_t, std::size_t> decode_at(std::string_view text, std::size_t pos) {
  auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(text[i]); };
  const std::uint8_t lead = byte(pos);
  if (lead < 0x80) return {lead, 1};
  std::size_t len = lead >= 0xF8 ? 0 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 0;
  if (len == 0 || pos + len > text.size()) return {0xFFFD, 1};
  char32_t cp = lead & (0x7F >> len);
  for (std::size_t i = 1; i < len; ++i) {
    if ((byte(pos + i) & 0xC0) != 0x80) return {0xFFFD, 1};
    cp = (cp << 6) | (byte(pos + i) & 0x3F);
  }
  // Over-long forms (a blank in three bytes, say) are not well-formed.
  constexpr char32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
  if (cp < kLeast[len] || cp > 0x10FFFF) return {0xFFFD, 1};
  return {cp, len};
}
}  // namespace

std::string_view trim_white_space(std::string_view text) {
  std::size_t begin = text.size();
  std::size_t end = 0;
  for (std::size_t pos = 0; pos < text.size();) {
    auto [cp, len] = decode_at(text, pos);
    if (!is_white_space(cp)) {
      if (begin == text.size()) begin = pos;
      end = pos + len;
    }
    pos += len;
  }
  return begin < end ? text.substr(begin, end - begin) : std::string_view{};
}

std::expected<std::string, std::string> open_link(const AppHandle&, std::string_view link) {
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

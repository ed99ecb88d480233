#pragma once
// Opening a web link in the system browser, shared by the three link commands.
#include <expected>
#include <string>
#include <string_view>

#include "framework/app/handle.hpp"
#include "framework/base/error.hpp"

namespace dn::desktop {
inline constexpr std::string_view kOnlyHttpLinks = "Only http(s) links open.";

// The text without the Unicode White_Space characters at either end; the
// text is UTF-8, and bytes that are not are kept.
std::string_view trim_white_space(std::string_view text);

// Trims the link, accepts it only when it starts with "https://" or
// "http://", and hands it to the system's default handler. The trimmed link,
// or "Only http(s) links open." or the opener's error text.
std::expected<std::string, Error> open_link(const AppHandle& app, std::string_view link);
}  // namespace dn::desktop

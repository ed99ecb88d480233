#pragma once
// The sign-in prompt of `request_human_login`: the link opens in the browser,
// then a free-standing alert holds the calling thread until the user answers.
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "framework/app/handle.hpp"
#include "framework/base/error.hpp"
#include "framework/base/json.hpp"

namespace dn::desktop {
inline constexpr std::string_view kSigninTitle = "Dunmar is waiting";
inline constexpr std::string_view kDefaultSigninReason = "Sign in to continue.";
inline constexpr std::string_view kSigninInstruction =
    "\n\nFinish signing in (SSO or 2FA) in your browser, then click Done.";
inline constexpr std::string_view kDoneLabel = "Done";
inline constexpr std::string_view kCancelLabel = "Cancel";

// The prompt's message: the trimmed reason (or the default one), then the
// fixed instruction.
std::string signin_message(const std::optional<std::string>& reason);

// Opens the link, then shows the prompt and waits for the answer. The result
// object {kind, ok, status, url}, or the link's error text (nothing shown).
std::expected<Json, Error> request_human_login(const AppHandle& app, std::string_view url,
                                               const std::optional<std::string>& reason);
}  // namespace dn::desktop

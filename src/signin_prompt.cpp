/*
 * Builds the sign-in prompt's text and runs request_human_login. The link opens first, and only
 * after it opens is the blocking Done/Cancel dialog shown; its answer becomes the result object.
 */
#include "src/signin_prompt.hpp"

#include "framework/base/error.hpp"
#include "plugins/dialog/message_dialog.hpp"
#include "src/open_link.hpp"

namespace dn::desktop {
std::string signin_message(const std::optional<std::string>& reason) {
  // The reason, given or default, is trimmed at both ends before the instruction is added; for
  // example, "  Log in \n" becomes "Log in" followed by the instruction.
  std::string message(trim_white_space(reason ? *reason : kDefaultSigninReason));
  message += kSigninInstruction;
  return message;
}

std::expected<Json, Error> request_human_login(const AppHandle& app, std::string_view url,
                                               const std::optional<std::string>& reason) {
  auto opened = open_link(app, url);
  if (!opened) return std::unexpected(std::move(opened.error()));

  plugins::dialog::MessageDialogBuilder prompt(app, signin_message(reason));
  prompt.title(std::string(kSigninTitle))
      .kind(plugins::dialog::MessageKind::Info)
      .buttons(std::string(kDoneLabel), std::string(kCancelLabel));
  const bool done = prompt.blocking_show();

  Json answer = Json::object();
  answer["kind"] = "request_human_login";
  answer["ok"] = done;
  // A true answer from blocking_show is reported as done, and anything else as cancelled.
  answer["status"] = done ? "done" : "cancelled";
  answer["url"] = std::move(*opened);
  return answer;
}
}  // namespace dn::desktop

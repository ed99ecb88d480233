/*
 * Dispatches the app's own commands by name. invoke_handler picks a branch by the name's length,
 * confirms the whole name, runs that command's helper and answers the call through answer or
 * respond_worker_status. The link commands go through open_link, the sign-in command goes through
 * request_human_login, and the two worker-status commands either read or rewrite the stored
 * record.
 */
#include "src/app_commands.hpp"

#include <optional>
#include <string_view>

#include "framework/app/args.hpp"
#include "framework/base/error.hpp"
#include "framework/base/json.hpp"
#include "framework/base/main_thread.hpp"
#include "src/open_link.hpp"
#include "src/signin_prompt.hpp"
#include "src/worker_status.hpp"

namespace dn::desktop {
namespace {
constexpr std::string_view kOpenUrl = "open_url";
constexpr std::string_view kWorkerStatus = "worker_status";
constexpr std::string_view kWorkerHeartbeat = "worker_heartbeat";
constexpr std::string_view kRequestHumanLogin = "request_human_login";
constexpr std::string_view kOpenBrowserSession = "open_browser_session";

// Answers the call with the command's result object or its error text.
void answer(const Invoke& invoke, const std::expected<Json, Error>& result) {
  // Each call is settled once: it is resolved with the result object or rejected with the error
  // text.
  if (result) {
    invoke.reply.resolve(*result);
  } else {
    invoke.reply.reject(result.error());
  }
}

// `open_url`, and with its `label` `open_browser_session`: the link goes to
// the system browser and the result object echoes it.
std::expected<Json, Error> link_command(const Invoke& invoke, std::string_view kind,
                                        bool with_label) {
  // When url cannot be read, that error becomes the command's error and nothing is opened.
  auto url = args::required<std::string>(invoke, "url");
  if (!url) return std::unexpected(std::move(url.error()));
  std::optional<std::string> label;
  if (with_label) {
    auto given = args::optional<std::string>(invoke, "label");
    if (!given) return std::unexpected(std::move(given.error()));
    // An absent label becomes an empty string, so open_browser_session's result always has a label
    // key and open_url's never has one.
    label = given->value_or(std::string());
  }
  auto opened = open_link(invoke.app, *url);
  if (!opened) return std::unexpected(std::move(opened.error()));
  Json result = Json::object();
  result["kind"] = kind;
  if (label) result["label"] = std::move(*label);
  result["ok"] = true;
  result["url"] = std::move(*opened);
  return result;
}

std::expected<Json, Error> human_login(const Invoke& invoke) {
  auto url = args::required<std::string>(invoke, "url");
  if (!url) return std::unexpected(std::move(url.error()));
  auto reason = args::optional<std::string>(invoke, "reason");
  if (!reason) return std::unexpected(std::move(reason.error()));
  // An absent reason is passed on as empty, and signin_message then uses the default reason.
  return request_human_login(invoke.app, *url, *reason);
}

// The stored record when it is usable; otherwise a freshly written one.
std::expected<WorkerStatus, Error> stored_worker_status(const AppHandle& app) {
  // A read error fails the command; an empty result (no usable record) falls through to writing a
  // fresh one.
  auto stored = read_worker_status(app);
  if (!stored) return std::unexpected(std::move(stored.error()));
  if (*stored) return **stored;
  return write_worker_status(app);
}
}  // namespace

bool invoke_handler(Invoke& invoke) {
  DN_EXPECT_MAIN_THREAD();
  const std::string_view name = invoke.command;
  // Each case label is one constant name's length (8, 13, 16, 19, 20), so the lengths must stay
  // distinct. A name with a matching length but different text still returns false.
  switch (name.size()) {
    case kOpenUrl.size():
      if (name != kOpenUrl) return false;
      answer(invoke, link_command(invoke, kOpenUrl, false));
      return true;
    case kWorkerStatus.size():
      if (name != kWorkerStatus) return false;
      // Reuses the stored record when it can, while worker_heartbeat below always writes a new
      // one.
      respond_worker_status(invoke.reply, stored_worker_status(invoke.app));
      return true;
    case kWorkerHeartbeat.size():
      if (name != kWorkerHeartbeat) return false;
      respond_worker_status(invoke.reply, write_worker_status(invoke.app));
      return true;
    case kRequestHumanLogin.size():
      if (name != kRequestHumanLogin) return false;
      // This holds the calling thread until the user answers the prompt.
      answer(invoke, human_login(invoke));
      return true;
    case kOpenBrowserSession.size():
      if (name != kOpenBrowserSession) return false;
      answer(invoke, link_command(invoke, kOpenBrowserSession, true));
      return true;
    default:
      return false;
  }
}
}  // namespace dn::desktop

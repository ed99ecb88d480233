/*
 * Shows message dialogs without the main thread. A builder gathers the title, text, kind and
 * buttons. blocking_show uses the presenter stored in the application state if one is set;
 * otherwise it runs the dunmar-alert helper as a child process. With the helper, it compares the
 * label the helper printed with the first button's label. The presenter is kept per application
 * behind a mutex, so it can be replaced from any thread.
 */
#include "plugins/dialog/message_dialog.hpp"

#include <mutex>
#include <system_error>

#include "framework/base/child_process.hpp"

namespace dn::plugins::dialog {
namespace {
constexpr const char* kHelperName = "dunmar-alert";

// Managed state: the presenter the application's dialogs go through.
class Presenters {
 public:
  void set(MessagePresenter presenter) {
    std::lock_guard lock(mutex_);
    presenter_ = std::move(presenter);
  }
  // get returns a copy, so the presenter is called outside the lock. A set made during a show does
  // not affect that show.
  MessagePresenter get() const {
    std::lock_guard lock(mutex_);
    return presenter_;
  }

 private:
  mutable std::mutex mutex_;
  MessagePresenter presenter_;
};

// The state is created on first use. It is read again after manage, so the caller gets the
// instance the application holds. A null app has no state: set is then ignored, and shows fall
// back to the helper.
std::shared_ptr<Presenters> presenters(const AppHandle& app) {
  if (!app) return nullptr;
  if (auto existing = app.state<Presenters>()) return existing;
  app.manage(std::make_shared<Presenters>());
  return app.state<Presenters>();
}

// Info maps to "info"; the helper also treats any kind it does not know as info.
const char* kind_name(MessageKind kind) {
  switch (kind) {
    case MessageKind::Warning:
      return "warning";
    case MessageKind::Error:
      return "error";
    case MessageKind::Info:
      break;
  }
  return "info";
}
}  // namespace

void set_message_presenter(const AppHandle& app, MessagePresenter presenter) {
  if (auto p = presenters(app)) p->set(std::move(presenter));
}

MessageDialogBuilder::MessageDialogBuilder(AppHandle app, std::string message)
    : app_(std::move(app)) {
  dialog_.message = std::move(message);
  // Without an application, the title stays empty until title() is called.
  if (app_) dialog_.title = app_.config().product_name;
}

MessageDialogBuilder& MessageDialogBuilder::title(std::string title) {
  dialog_.title = std::move(title);
  return *this;
}

MessageDialogBuilder& MessageDialogBuilder::kind(MessageKind kind) {
  dialog_.kind = kind;
  return *this;
}

MessageDialogBuilder& MessageDialogBuilder::buttons(std::string ok_label,
                                                    std::string cancel_label) {
  dialog_.ok_label = std::move(ok_label);
  dialog_.cancel_label = std::move(cancel_label);
  return *this;
}

bool MessageDialogBuilder::blocking_show() const {
  MessagePresenter presenter;
  if (auto p = presenters(app_)) presenter = p->get();
  // An empty presenter, never set or reset, falls through to the helper.
  return presenter ? presenter(dialog_) : show_with_alert_helper(dialog_);
}

// The helper beside the executable is found through /proc/self/exe. Failing that, the build-time
// path is used when defined; otherwise the path beside the executable is returned unchecked, or
// the bare name if the link could not be read.
std::filesystem::path alert_helper_path() {
  std::error_code ec;
  auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (!ec) {
    auto beside = self.parent_path() / kHelperName;
    if (std::filesystem::is_regular_file(beside, ec)) return beside;
  }
#ifdef DN_ALERT_BUILD_PATH
  return DN_ALERT_BUILD_PATH;
#else
  return self.empty() ? std::filesystem::path(kHelperName) : self.parent_path() / kHelperName;
#endif
}

// The argument order follows the helper's KIND TITLE MESSAGE BUTTON...; the ok label comes first,
// so the helper's default response 0 is the ok button.
std::vector<std::string> alert_command(const MessageDialog& dialog) {
  std::vector<std::string> argv{alert_helper_path().string(), kind_name(dialog.kind), dialog.title,
                                dialog.message, dialog.ok_label};
  if (dialog.cancel_label) argv.push_back(*dialog.cancel_label);
  return argv;
}

bool show_with_alert_helper(const MessageDialog& dialog) {
  auto outcome = run_child(alert_command(dialog), true);
  // A helper that is missing, cannot reach a display or dies answers nothing.
  return outcome && exited_cleanly(outcome->wait_status) && outcome->output == dialog.ok_label;
}
}  // namespace dn::plugins::dialog

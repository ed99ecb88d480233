#pragma once
// The blocking message dialog: a free-standing alert with a title, a message
// and one or two buttons, whose blocking call returns once the user answers.
// It never needs the main thread: by default it is shown by the alert helper
// (dunmar-alert) in a child process that the calling thread waits for.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "framework/app/handle.hpp"

namespace dn::plugins::dialog {
enum class MessageKind { Info, Warning, Error };

struct MessageDialog {
  std::string title;
  std::string message;  // shown as plain text
  MessageKind kind = MessageKind::Info;
  std::string ok_label = "Ok";              // the first and default button
  std::optional<std::string> cancel_label;  // the second button, if any
};

// Shows the dialog, blocks until it is answered and returns true exactly when
// the first button was chosen.
using MessagePresenter = std::function<bool(const MessageDialog&)>;

// Replaces how the application's message dialogs are shown (tests answer
// them this way). An empty presenter restores the alert helper.
void set_message_presenter(const AppHandle& app, MessagePresenter presenter);

class MessageDialogBuilder {
 public:
  // The title defaults to the product name.
  MessageDialogBuilder(AppHandle app, std::string message);
  MessageDialogBuilder& title(std::string title);
  MessageDialogBuilder& kind(MessageKind kind);
  MessageDialogBuilder& buttons(std::string ok_label, std::string cancel_label);
  const MessageDialog& dialog() const { return dialog_; }
  // Shows the dialog and waits, without turning any event loop. True when
  // the first button was chosen; false for the other button, a dismissal and
  // a dialog that could not be shown.
  bool blocking_show() const;

 private:
  AppHandle app_;
  MessageDialog dialog_;
};

// The alert helper: next to the running executable, or where the build put it.
std::filesystem::path alert_helper_path();
// The helper's command line: path, kind, title, message, then the buttons.
std::vector<std::string> alert_command(const MessageDialog& dialog);
// The default presenter: runs the helper and reads back the chosen button.
bool show_with_alert_helper(const MessageDialog& dialog);
}  // namespace dn::plugins::dialog

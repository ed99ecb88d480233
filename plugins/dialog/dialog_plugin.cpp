#include "plugins/dialog/dialog_plugin.hpp"

#include "framework/app/invoke.hpp"
#include "plugins/dialog/open_panel.hpp"

namespace dn::embedded {
extern const std::string_view dialog_page_script;
}

namespace dn::plugins::dialog {
namespace {
class DialogPlugin : public Plugin {
  static constexpr std::string_view kOpen = "open";

 public:
  std::string name() const override { return "dialog"; }
  std::string page_script() const override { return std::string(embedded::dialog_page_script); }
  std::vector<std::string> commands() const override { return {std::string(kOpen)}; }
  bool handle(Invoke& invoke) override {
    if (invoke.command != kOpen) return false;
    // The worker waits for the panel, which the main thread shows.
    answer_on_worker(invoke, open_command);
    return true;
  }
};
}  // namespace

std::shared_ptr<Plugin> make() { return std::make_shared<DialogPlugin>(); }
}  // namespace dn::plugins::dialog

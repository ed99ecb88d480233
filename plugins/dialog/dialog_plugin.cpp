#include "plugins/dialog/dialog_plugin.hpp"

#include "framework/app/invoke.hpp"

namespace dn::plugins::dialog {
namespace {
class ThePlugin : public Plugin {
 public:
  std::string name() const override { return "dialog"; }
  bool handle(Invoke&) override { return false; }
};
}  // namespace

std::shared_ptr<Plugin> make() { return std::make_shared<ThePlugin>(); }
}  // namespace dn::plugins::dialog

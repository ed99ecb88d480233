#include "plugins/shell/shell_plugin.hpp"

#include "framework/app/invoke.hpp"

namespace dn::plugins::shell {
namespace {
class ThePlugin : public Plugin {
 public:
  std::string name() const override { return "shell"; }
  bool handle(Invoke&) override { return false; }
};
}  // namespace

std::shared_ptr<Plugin> make() { return std::make_shared<ThePlugin>(); }
}  // namespace dn::plugins::shell

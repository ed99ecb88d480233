#include "plugins/shell/shell_plugin.hpp"

#include "framework/app/invoke.hpp"

namespace dn::embedded {
extern const std::string_view shell_page_script;
}

namespace dn::plugins::shell {
namespace {
class ThePlugin : public Plugin {
 public:
  std::string name() const override { return "shell"; }
  std::string page_script() const override { return std::string(embedded::shell_page_script); }
  bool handle(Invoke&) override { return false; }
};
}  // namespace

std::shared_ptr<Plugin> make() { return std::make_shared<ThePlugin>(); }
}  // namespace dn::plugins::shell

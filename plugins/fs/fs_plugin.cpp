#include "plugins/fs/fs_plugin.hpp"

#include "framework/app/handle.hpp"
#include "framework/app/invoke.hpp"
#include "plugins/fs/scope.hpp"

namespace dn::plugins::fs {
namespace {
class ThePlugin : public Plugin {
 public:
  std::string name() const override { return "fs"; }
  std::expected<void, std::string> initialize(const AppHandle& app, const Json&) override {
    app.manage(std::make_shared<RuntimeScope>());
    return {};
  }
  bool handle(Invoke&) override { return false; }
};
}  // namespace

std::shared_ptr<Plugin> make() { return std::make_shared<ThePlugin>(); }
}  // namespace dn::plugins::fs

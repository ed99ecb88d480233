#include "plugins/fs/fs_plugin.hpp"

#include "framework/app/invoke.hpp"

namespace dn::plugins::fs {
namespace {
class ThePlugin : public Plugin {
 public:
  std::string name() const override { return "fs"; }
  bool handle(Invoke&) override { return false; }
};
}  // namespace

std::shared_ptr<Plugin> make() { return std::make_shared<ThePlugin>(); }
}  // namespace dn::plugins::fs

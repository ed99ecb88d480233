#pragma once
// The `shell` plugin.
#include <memory>

#include "framework/app/plugin.hpp"

namespace dn::plugins::shell {
std::shared_ptr<Plugin> make();
}

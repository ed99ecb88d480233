#pragma once
// The `dialog` plugin.
#include <memory>

#include "framework/app/plugin.hpp"

namespace dn::plugins::dialog {
std::shared_ptr<Plugin> make();
}

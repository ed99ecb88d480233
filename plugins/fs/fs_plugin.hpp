#pragma once
// The `fs` plugin.
#include <memory>

#include "framework/app/plugin.hpp"

namespace dn::plugins::fs {
std::shared_ptr<Plugin> make();
}

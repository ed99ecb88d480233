#pragma once
// The default window icon: 32 x 32 RGBA pixels held in the program.
#include "framework/app/context.hpp"

namespace dn::icons {
Icon default_window_icon();
}

#pragma once
// The one-time preparation of the running application.
#include <expected>
#include <string>

#include "framework/app/handle.hpp"

namespace dn::desktop {
std::expected<void, std::string> setup_hook(const AppHandle& app);
}

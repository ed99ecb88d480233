#pragma once
// The one-time preparation of the running application.
#include <expected>
#include <string>

#include "framework/app/handle.hpp"
#include "framework/base/error.hpp"

namespace dn::desktop {
std::expected<void, Error> setup_hook(const AppHandle& app);
}

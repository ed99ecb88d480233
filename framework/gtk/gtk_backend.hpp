#pragma once
// The GTK 3 + WebKitGTK backend.
#include <memory>

#include "framework/app/backend.hpp"

namespace dn::gtk {
std::unique_ptr<Backend> make_backend();
}

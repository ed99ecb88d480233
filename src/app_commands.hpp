#pragma once
// The app-command dispatcher.
#include "framework/app/invoke.hpp"

namespace dn::desktop {
// Runs the named app command and returns true, or returns false for any
// other name (the call is then not answered).
bool invoke_handler(Invoke& invoke);
}  // namespace dn::desktop

#include "src/app_commands.hpp"

// NOTE: placeholder; the five commands come with the app-command work.
namespace dn::shell {
bool invoke_handler(Invoke&) { return false; }
}  // namespace dn::shell

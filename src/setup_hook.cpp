#include "src/setup_hook.hpp"

// NOTE: placeholder; the worker folder and heartbeat come with the set-up work.
namespace dn::shell {
std::expected<void, std::string> setup_hook(const AppHandle&) { return {}; }
}  // namespace dn::shell

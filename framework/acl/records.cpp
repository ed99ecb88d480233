/*
 * Picks the running platform at compile time, counting every target other than Apple and Windows
 * as Linux, and builds path entries.
 */
#include "framework/acl/records.hpp"

namespace dn::acl {
Platform current_platform() {
#if defined(__APPLE__)
  return Platform::MacOS;
#elif defined(_WIN32)
  return Platform::Windows;
#else
  return Platform::Linux;
#endif
}

Json path_entry(std::string_view pattern) { return Json{{"path", std::string(pattern)}}; }
}  // namespace dn::acl

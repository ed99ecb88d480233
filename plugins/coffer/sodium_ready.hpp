#pragma once
// The crypto library is set up once before first use. It fails only when
// the system's random source cannot be opened, which leaves no key to make
// or check: the process ends with a report.
#include <sodium.h>

#include "framework/base/fatal.hpp"

namespace dn::plugins::coffer {
inline void ensure_sodium() {
  if (sodium_init() < 0) fatal("the crypto library failed to initialise");
}
}  // namespace dn::plugins::coffer

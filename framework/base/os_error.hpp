#pragma once
// System error texts: the description of the error, " (os error ", the
// number and ")".
#include <string>

namespace dn {
std::string os_error_text(int errnum);
}  // namespace dn

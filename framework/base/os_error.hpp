#pragma once
// System error texts: the description of the error, " (os error ", the
// number and ")".
#include <string>

namespace dn {
std::string os_error_text(int errnum);
// The text for the current value of errno.
std::string last_os_error_text();
}  // namespace dn

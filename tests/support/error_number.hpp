#pragma once
// The system error a call failed with, for tables of expected outcomes.
#include <expected>

#include "framework/base/error.hpp"

namespace dn::test {
// 0 when the call did not fail; otherwise its error number (0 as well for a
// failure that is no system error).
template <class T>
int error_number(const std::expected<T, Error>& result) {
  return result ? 0 : result.error().errnum;
}
}  // namespace dn::test

#pragma once
// A page call as the bridge's checks see it, whichever road it came by.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "framework/app/invoke.hpp"
#include "framework/base/url.hpp"

namespace dn::bridge {
struct Call {
  std::string command;
  std::uint32_t callback = 0;  // success callback id
  std::uint32_t error = 0;     // error callback id
  // The caller's origin; none for an opaque one (a sandboxed document, say),
  // which is never local.
  std::optional<Url> origin;
  InvokeBody body = Json::object();
  Headers headers;
  std::string invoke_key;
  std::vector<RepeatedKey> repeated_keys;  // of the body
};
}  // namespace dn::bridge

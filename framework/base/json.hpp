#pragma once
// The JSON value type used across the program.
#include <cstdint>
#include <nlohmann/json.hpp>
#include <vector>

namespace dn {
using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;
using Bytes = std::vector<std::uint8_t>;
}  // namespace dn

#pragma once
// The per-run invoke key and the Z85 text encoding it is written in.
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

#include "framework/base/error.hpp"

namespace dn::bridge {
// Z85 text of the bytes: each 4-byte group, read as a big-endian number,
// becomes 5 characters. The length must be a multiple of 4.
std::string z85_encode(std::span<const std::uint8_t> bytes);

// 16 bytes from the system's random source as 20 characters of Z85.
std::expected<std::string, Error> make_invoke_key();

// Whether a request's key equals the process's key, byte for byte, in a time
// that does not depend on where they differ.
bool invoke_key_matches(std::string_view given, std::string_view expected);
}  // namespace dn::bridge

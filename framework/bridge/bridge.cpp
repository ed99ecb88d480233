#include "framework/bridge/bridge.hpp"

#include <sodium.h>

// NOTE: placeholder; the checks, admission and routing come with the bridge.
namespace dn::bridge {
std::expected<std::string, std::string> make_invoke_key() {
  if (sodium_init() < 0) return std::unexpected("the system's random source is unavailable");
  unsigned char bytes[16];
  randombytes_buf(bytes, sizeof bytes);
  static constexpr char kAlphabet[] =
      "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ.-:+=^!/*?&<>()[]{}@%$#";
  std::string out;
  for (int g = 0; g < 4; ++g) {
    std::uint32_t v = (std::uint32_t(bytes[g * 4]) << 24) | (std::uint32_t(bytes[g * 4 + 1]) << 16) |
                      (std::uint32_t(bytes[g * 4 + 2]) << 8) | std::uint32_t(bytes[g * 4 + 3]);
    char chunk[5];
    for (int i = 4; i >= 0; --i) {
      chunk[i] = kAlphabet[v % 85];
      v /= 85;
    }
    out.append(chunk, 5);
  }
  sodium_memzero(bytes, sizeof bytes);
  return out;
}

void Bridge::on_scheme_request(const std::string&, SchemeRequest, SchemeResponder respond) const {
  SchemeResponse r;
  r.status = 500;
  r.headers = {{"Content-Type", "text/plain"}};
  respond(std::move(r));
}

void Bridge::on_script_message(const std::string&, const std::string&, std::string) const {}
}  // namespace dn::bridge

#pragma once
// Taking the parts of one fuzz input apart, and failing a target loudly when
// an expected property does not hold.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string>
#include <string_view>

namespace dn::fuzz {
class Input {
 public:
  Input(const std::uint8_t* data, std::size_t size)
      : rest_(reinterpret_cast<const char*>(data), size) {}

  // The text up to the next line feed (or the end), the line feed dropped.
  std::string_view line() {
    const auto end = rest_.find('\n');
    const std::string_view text = rest_.substr(0, end);
    rest_.remove_prefix(end == std::string_view::npos ? rest_.size() : end + 1);
    return text;
  }
  // One byte, 0 when there is none.
  std::uint8_t byte() {
    if (rest_.empty()) return 0;
    const auto b = static_cast<std::uint8_t>(rest_.front());
    rest_.remove_prefix(1);
    return b;
  }
  std::string_view rest() const { return rest_; }
  std::span<const std::uint8_t> rest_bytes() const {
    return {reinterpret_cast<const std::uint8_t*>(rest_.data()), rest_.size()};
  }

 private:
  std::string_view rest_;
};

inline std::span<const std::uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Stops the run with the property's text; the fuzzer keeps the input.
[[noreturn]] inline void fail(const char* file, int line, const char* what) {
  std::fprintf(stderr, "%s:%d: property does not hold: %s\n", file, line, what);
  std::abort();
}
}  // namespace dn::fuzz

#define DN_FUZZ_CHECK(cond) ((cond) ? (void)0 : ::dn::fuzz::fail(__FILE__, __LINE__, #cond))

// LZ4 blocks. Our decoder and the library's agree on every block both
// accept; a block our compressor makes decodes to its input with both.
#include "plugins/coffer/lz4_block.hpp"

#include <lz4.h>

#include <algorithm>
#include <optional>
#include <vector>

#include "fuzz/fuzz_input.hpp"

namespace {
namespace coffer = dn::plugins::coffer;

// The library's decoding with room for the largest output a block of this
// size can give (each byte of a length extension adds 255); none on failure.
std::optional<std::vector<std::uint8_t>> library_decode(std::span<const std::uint8_t> block) {
  std::vector<std::uint8_t> out(block.size() * 255 + 64);
  const int n = LZ4_decompress_safe(reinterpret_cast<const char*>(block.data()),
                                    reinterpret_cast<char*>(out.data()),
                                    static_cast<int>(block.size()), static_cast<int>(out.size()));
  if (n < 0) return std::nullopt;
  out.resize(static_cast<std::size_t>(n));
  return out;
}

template <class A, class B>
bool same(const A& a, const B& b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end());
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> input(data, size);

  auto ours = coffer::lz4_decompress_block(input);
  if (ours) {
    auto theirs = library_decode(input);
    if (theirs) DN_FUZZ_CHECK(same(*ours, *theirs));
  }

  const auto compressed = coffer::lz4_compress_block(input);
  DN_FUZZ_CHECK(compressed.has_value());
  const auto& packed = *compressed;
  auto back = coffer::lz4_decompress_block(packed);
  DN_FUZZ_CHECK(back && same(*back, input));
  auto theirs = library_decode(packed);
  DN_FUZZ_CHECK(theirs && same(*theirs, input));
  return 0;
}

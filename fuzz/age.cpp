// Age files. The first byte of the input picks what is tried:
//  0: the rest is a file, opened with a fixed passphrase, where the scrypt
//     work factor it asks for is cheap (seeds are files for that passphrase);
//  1: the rest is a plaintext, sealed at the lowest work factor and opened again;
//  2: as 1, with a plaintext of about one or two 64 KiB chunks made from the rest.
// A sealed file opens to its plaintext and fails once it is cut short or grown.
#include "plugins/coffer/age.hpp"

#include <algorithm>

#include "fuzz/age_work_factor.hpp"
#include "fuzz/fuzz_input.hpp"

namespace {
namespace coffer = dn::plugins::coffer;
constexpr std::string_view kPassphrase = "fuzz passphrase";

void round_trip(std::span<const std::uint8_t> plain) {
  auto sealed = coffer::age_encrypt(plain, dn::fuzz::bytes_of(kPassphrase), 1);
  DN_FUZZ_CHECK(sealed.has_value());
  auto file = std::move(*sealed);
  auto opened = coffer::age_decrypt(file, dn::fuzz::bytes_of(kPassphrase));
  DN_FUZZ_CHECK(opened && std::equal(opened->begin(), opened->end(), plain.begin(), plain.end()));
  DN_FUZZ_CHECK(!coffer::age_decrypt(std::span(file).first(file.size() - 1),
                                     dn::fuzz::bytes_of(kPassphrase)));
  file.push_back(0);
  DN_FUZZ_CHECK(!coffer::age_decrypt(file, dn::fuzz::bytes_of(kPassphrase)));
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  dn::fuzz::Input in(data, size);
  switch (in.byte()) {
    case 0: {
      if (dn::fuzz::asked_work_factor(in.rest()) > dn::fuzz::kCheapWorkFactor) return -1;
      auto opened = coffer::age_decrypt(in.rest_bytes(), dn::fuzz::bytes_of(kPassphrase));
      if (!opened) DN_FUZZ_CHECK(!opened.error().text.empty());
      return 0;
    }
    case 1:
      round_trip(in.rest_bytes());
      return 0;
    case 2: {
      const std::size_t length =
          coffer::kAgeChunkSize * (1 + in.byte() % 2) + static_cast<std::int8_t>(in.byte());
      const auto seed = in.rest_bytes();
      std::vector<std::uint8_t> plain(length);
      for (std::size_t i = 0; i < length; ++i)
        plain[i] = seed.empty() ? static_cast<std::uint8_t>(i) : seed[i % seed.size()];
      round_trip(plain);
      return 0;
    }
    default:
      return -1;
  }
}

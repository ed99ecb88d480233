// The client-state codec. Decoded states encode to as many bytes as they
// came from (nothing is dropped) and decode again to the same states; bytes
// in the encoder's own order encode to the same bytes.
#include "plugins/coffer/client_state.hpp"

#include "fuzz/fuzz_input.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace coffer = dn::plugins::coffer;
  auto states = coffer::decode_client_states({data, size});
  if (!states) {
    DN_FUZZ_CHECK(!states.error().text.empty());
    return 0;
  }
  const auto encoded = coffer::encode_client_states(*states);
  DN_FUZZ_CHECK(encoded.size() == size);
  auto again = coffer::decode_client_states(encoded);
  DN_FUZZ_CHECK(again && *again == *states);
  DN_FUZZ_CHECK(coffer::encode_client_states(*again) == encoded);
  return 0;
}

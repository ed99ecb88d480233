// The reader of texts posted to the `ipc` script message handler. The first
// line of the input is the posting document's origin, the rest the text.
#include "framework/bridge/script_message.hpp"

#include "fuzz/fuzz_input.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  dn::fuzz::Input in(data, size);
  const std::string origin(in.line());
  auto call = dn::bridge::read_script_message(in.rest(), origin);
  if (!call) DN_FUZZ_CHECK(!call.error().text.empty());
  return 0;
}

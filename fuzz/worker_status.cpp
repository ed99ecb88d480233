// The worker status reader: any record it reads is written back, in the
// file's form and in the answer's, to a text that reads as the same record.
#include "src/worker_status.hpp"

#include "fuzz/fuzz_input.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto status = dn::desktop::parse_worker_status(text);
  if (!status) return 0;
  DN_FUZZ_CHECK(dn::desktop::parse_worker_status(dn::desktop::worker_status_file_text(*status)) ==
                status);
  DN_FUZZ_CHECK(dn::desktop::parse_worker_status(dn::desktop::worker_status_json(*status)) == status);
  return 0;
}

// Snapshot files, all layers together. The first byte of the input picks:
//  0: the rest is a whole file, opened with a fixed key where the work factor
//     it asks for is cheap (seeds are files for that key);
//  1: the rest is encoded client states, compressed and sealed at the lowest
//     work factor, then opened: as the codec alone decodes them, or the same failure;
//  2: as 1, but the rest is taken as the LZ4 block itself.
#include "plugins/coffer/snapshot.hpp"

#include <algorithm>

#include "fuzz/age_work_factor.hpp"
#include "fuzz/fuzz_input.hpp"
#include "plugins/coffer/age.hpp"
#include "plugins/coffer/lz4_block.hpp"

namespace {
namespace coffer = dn::plugins::coffer;
constexpr std::array<std::uint8_t, 32> kKey = {7,  7,  7,  7,  1,  2,  3,  4,  5,  6,  7,
                                               8,  9,  10, 11, 12, 13, 14, 15, 16, 17, 18,
                                               19, 20, 21, 22, 23, 24, 25, 26, 27, 28};
constexpr std::size_t kEnvelope = coffer::kSnapshotMagic.size() + coffer::kSnapshotVersion.size();

std::vector<std::uint8_t> sealed_file(std::span<const std::uint8_t> block) {
  std::vector<std::uint8_t> file(coffer::kSnapshotMagic.begin(), coffer::kSnapshotMagic.end());
  file.insert(file.end(), coffer::kSnapshotVersion.begin(), coffer::kSnapshotVersion.end());
  const auto age = coffer::age_encrypt(block, kKey, 1);
  DN_FUZZ_CHECK(age.has_value());
  file.insert(file.end(), age->begin(), age->end());
  return file;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  dn::fuzz::Input in(data, size);
  const std::uint8_t mode = in.byte();
  const auto rest = in.rest_bytes();
  if (mode == 0) {
    if (in.rest().size() < kEnvelope ||
        dn::fuzz::asked_work_factor(in.rest().substr(kEnvelope)) > dn::fuzz::kCheapWorkFactor)
      return -1;
    auto opened = coffer::open_snapshot(rest, kKey);
    if (!opened)
      DN_FUZZ_CHECK(!opened.error().text.empty() &&
                    !coffer::snapshot_message(opened.error()).empty());
    return 0;
  }
  if (mode > 2) return -1;

  const coffer::SecureBytes block = mode == 1 ? coffer::lz4_compress_block(rest).value()
                                              : coffer::SecureBytes(rest.begin(), rest.end());
  auto opened = coffer::open_snapshot(sealed_file(block), kKey);
  auto unpacked = coffer::lz4_decompress_block(block);
  if (mode == 1) DN_FUZZ_CHECK(unpacked);
  if (!unpacked) {
    DN_FUZZ_CHECK(!opened && opened.error().is(dn::ErrorKind::Corrupted));
    return 0;
  }
  auto decoded = coffer::decode_client_states(*unpacked);
  DN_FUZZ_CHECK(opened.has_value() == decoded.has_value());
  if (decoded) {
    DN_FUZZ_CHECK(*opened == *decoded);
  } else {
    DN_FUZZ_CHECK(opened.error().is(dn::ErrorKind::Corrupted));
  }
  return 0;
}

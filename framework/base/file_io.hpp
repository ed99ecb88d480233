#pragma once
// Whole-file reads and whole-buffer writes on file descriptors, resuming
// after interrupted calls, and the read to the end of any source that they
// use. Failures are system errors.
#include <algorithm>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "framework/base/error.hpp"

namespace dn {
// Why a file that must be a regular file was refused.
inline constexpr std::string_view kNotARegularFile = "not a regular file";

// Fills `out` with what `read(into, room)` gives until it gives 0 (the end)
// and returns true, or false as soon as it gives less (a failure). With a
// `hint` of the size, the buffer is that size plus one byte, so that a
// source of the hinted size is read straight into it and ends there. Without
// one (or past it), the bytes go into pieces of growing size, joined into
// `out` once at the end: one more copy, but no buffer copied again and again
// as it grows.
template <class Buffer, class Read>
bool read_until_end(Buffer& out, std::size_t hint, Read read) {
  using Unit = typename Buffer::value_type;
  constexpr std::size_t kFirstPiece = 16384, kLargestPiece = 1 << 20;
  std::size_t size = 0;
  if (hint > 0) {
    out.resize(hint + 1);
    while (size < out.size()) {
      const auto n = read(out.data() + size, out.size() - size);
      if (n < 0) return false;
      if (n == 0) {
        out.resize(size);
        return true;
      }
      size += static_cast<std::size_t>(n);
    }
  }
  out.resize(size);
  std::vector<std::pair<std::unique_ptr<Unit[]>, std::size_t>> pieces;
  std::size_t total = size, room = kFirstPiece;
  for (bool more = true; more; room = std::min(room * 2, kLargestPiece)) {
    auto piece = std::make_unique_for_overwrite<Unit[]>(room);
    std::size_t filled = 0;
    while (filled < room) {
      const auto n = read(piece.get() + filled, room - filled);
      if (n < 0) return false;
      if (n == 0) {
        more = false;
        break;
      }
      filled += static_cast<std::size_t>(n);
    }
    total += filled;
    if (filled > 0) pieces.emplace_back(std::move(piece), filled);
  }
  out.reserve(total);
  for (auto& [piece, filled] : pieces) out.insert(out.end(), piece.get(), piece.get() + filled);
  return true;
}

// The file's whole content, or the failure of the open or read.
std::expected<std::string, Error> read_whole_file(const std::filesystem::path& path);
// The rest of an open file, or the failure of the read. The file's size is
// the hint, so a regular file is read straight into the buffer.
std::expected<std::vector<std::uint8_t>, Error> read_rest(int fd);
// Writes all of bytes to fd.
std::expected<void, Error> write_all(int fd, std::string_view bytes);
}  // namespace dn

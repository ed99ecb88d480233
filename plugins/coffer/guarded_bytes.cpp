/*
 * Keeps each buffer in a libsodium guarded allocation whose protection follows a count of uses
 * kept in its block. Every read or write builds an Access that, under the block's mutex, opens the
 * block read-only for the first use or read-write for any write, and seals it with no access when
 * the count returns to zero. Copying and comparison go through read and write, so they touch the
 * bytes only while the block is open.
 */
#include "plugins/coffer/guarded_bytes.hpp"

#include <sodium.h>

#include <algorithm>
#include <new>

#include "plugins/coffer/sodium_ready.hpp"

namespace dn::plugins::coffer {
namespace {
// An empty buffer allocates nothing; Access and data() then skip the protection calls and hand out
// a static address.
std::uint8_t* allocate(std::size_t size) {
  if (size == 0) return nullptr;
  ensure_sodium();
  auto* bytes = static_cast<std::uint8_t*>(sodium_malloc(size));
  // sodium_malloc gives null when it fails, which is turned into bad_alloc as operator new would
  // throw.
  if (bytes == nullptr) throw std::bad_alloc();
  // Zeroed while still writable and then sealed, so a buffer made from a size alone holds zeros.
  std::fill_n(bytes, size, std::uint8_t{0});
  sodium_mprotect_noaccess(bytes);
  return bytes;
}
}  // namespace

// The Block sits on the heap so that its mutex and address stay put when the GuardedBytes is
// moved.
GuardedBytes::GuardedBytes(std::size_t size) : block_(std::make_unique<Block>()) {
  block_->bytes = allocate(size);
  block_->size = size;
}

GuardedBytes::GuardedBytes(std::span<const std::uint8_t> bytes) : GuardedBytes(bytes.size()) {
  write([&](std::span<std::uint8_t> out) { std::copy(bytes.begin(), bytes.end(), out.begin()); });
}

GuardedBytes::GuardedBytes(const GuardedBytes& other) : GuardedBytes(other.size()) {
  other.read([&](std::span<const std::uint8_t> from) {
    write([&](std::span<std::uint8_t> out) { std::copy(from.begin(), from.end(), out.begin()); });
  });
}

GuardedBytes& GuardedBytes::operator=(const GuardedBytes& other) {
  // Copy first, then move: a copy that throws leaves this buffer as it was.
  if (this != &other) *this = GuardedBytes(other);
  return *this;
}

GuardedBytes::~GuardedBytes() {
  if (block_ && block_->bytes) sodium_free(block_->bytes);  // zeroes before it frees
}

GuardedBytes::Access::Access(Block* block, bool writable) : block_(block) {
  if (!block_ || !block_->bytes) return;
  std::lock_guard lock(block_->mutex);
  ++block_->users;
  // A write opens the block read-write even while reads are under way; otherwise only the first
  // use opens it read-only, so a read nested inside a write keeps it writable.
  if (writable && !block_->writable) {
    sodium_mprotect_readwrite(block_->bytes);
    block_->writable = true;
  } else if (block_->users == 1) {
    sodium_mprotect_readonly(block_->bytes);
  }
}

GuardedBytes::Access::~Access() {
  if (!block_ || !block_->bytes) return;
  std::lock_guard lock(block_->mutex);
  // Only the last use ends access, and it clears writable so that the next first use chooses the
  // mode afresh.
  if (--block_->users == 0) {
    sodium_mprotect_noaccess(block_->bytes);
    block_->writable = false;
  }
}

std::uint8_t* GuardedBytes::Access::data() const {
  static std::uint8_t none = 0;  // a valid address for an empty buffer
  return block_ && block_->bytes ? block_->bytes : &none;
}

bool operator==(const GuardedBytes& a, const GuardedBytes& b) {
  if (a.size() != b.size()) return false;
  // Empty buffers have no block to open, and a buffer compared with itself needs no reading.
  if (a.empty() || &a == &b) return true;
  return a.read([&](std::span<const std::uint8_t> x) {
    return b.read([&](std::span<const std::uint8_t> y) {
      // sodium_memcmp takes a time that depends on the length, not on where the bytes differ.
      return sodium_memcmp(x.data(), y.data(), x.size()) == 0;
    });
  });
}
}  // namespace dn::plugins::coffer

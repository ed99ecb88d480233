#pragma once
// Keys and plaintext secrets in libsodium guarded allocations: behind guard
// pages, locked in memory, with no access except while a caller reads or
// writes them, and zeroed when freed.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>

#include "plugins/coffer/secure_bytes.hpp"

namespace dn::plugins::coffer {
class GuardedBytes {
 public:
  GuardedBytes() = default;
  // `size` zero bytes.
  explicit GuardedBytes(std::size_t size);
  explicit GuardedBytes(std::span<const std::uint8_t> bytes);
  // Implicit, so that a decoded or test-made buffer can stand where a key goes.
  GuardedBytes(const SecureBytes& bytes) : GuardedBytes(std::span<const std::uint8_t>(bytes)) {}
  GuardedBytes(const GuardedBytes& other);
  GuardedBytes& operator=(const GuardedBytes& other);
  GuardedBytes(GuardedBytes&&) noexcept = default;
  GuardedBytes& operator=(GuardedBytes&&) noexcept = default;
  ~GuardedBytes();

  std::size_t size() const { return block_ ? block_->size : 0; }
  bool empty() const { return size() == 0; }

  // Runs use with the bytes readable (read) or writable (write); access is
  // taken away again when the last use of the buffer ends. The buffer's lock
  // is held only to change its access, never while use runs, so uses of
  // several buffers can nest in any order. Writes are for buffers that no
  // other thread uses at the same time.
  template <class F>
  decltype(auto) read(F&& use) const {
    Access access(block_.get(), false);
    return use(std::span<const std::uint8_t>(access.data(), size()));
  }
  template <class F>
  decltype(auto) write(F&& use) {
    Access access(block_.get(), true);
    return use(std::span<std::uint8_t>(access.data(), size()));
  }

  // Equal sizes and bytes, compared in constant time.
  friend bool operator==(const GuardedBytes& a, const GuardedBytes& b);

 private:
  struct Block {
    std::uint8_t* bytes = nullptr;  // null for an empty buffer
    std::size_t size = 0;
    std::mutex mutex;
    unsigned users = 0;  // uses under way
    bool writable = false;
  };
  // Holds the block's lock and its access for one use.
  class Access {
   public:
    Access(Block* block, bool writable);
    ~Access();
    Access(const Access&) = delete;
    Access& operator=(const Access&) = delete;
    std::uint8_t* data() const;

   private:
    Block* block_;
  };
  std::unique_ptr<Block> block_;
};
}  // namespace dn::plugins::coffer

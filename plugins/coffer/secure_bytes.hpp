#pragma once
// Byte buffers for keys and plaintext: their memory is overwritten with zeros
// before it is given back, also when a vector grows and moves its content.
#include <sodium.h>

#include <cstddef>
#include <cstdint>
#include <new>
#include <span>
#include <vector>

namespace dn::plugins::coffer {
template <class T>
struct ZeroingAllocator {
  using value_type = T;
  ZeroingAllocator() noexcept = default;
  template <class U>
  ZeroingAllocator(const ZeroingAllocator<U>&) noexcept {}
  T* allocate(std::size_t n) { return static_cast<T*>(::operator new(n * sizeof(T))); }
  void deallocate(T* p, std::size_t n) noexcept {
    sodium_memzero(p, n * sizeof(T));
    ::operator delete(p);
  }
  template <class U>
  bool operator==(const ZeroingAllocator<U>&) const noexcept {
    return true;
  }
};

using SecureBytes = std::vector<std::uint8_t, ZeroingAllocator<std::uint8_t>>;

// The start of the bytes, never null: the crypto library declares its buffer
// arguments non-null even where the length is zero.
inline const std::uint8_t* nonnull_data(std::span<const std::uint8_t> bytes) {
  static constexpr std::uint8_t kNone = 0;
  return bytes.empty() ? &kNone : bytes.data();
}
}  // namespace dn::plugins::coffer

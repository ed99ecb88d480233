#pragma once
// Waiting for work that will finish, where no event loop is there to turn:
// the condition is looked at every few milliseconds until it holds, and only
// a hang runs into the deadline.
#include <chrono>
#include <functional>
#include <thread>

#include "framework/headless/hang_deadline.hpp"

namespace dn::test {
// True as soon as done() holds, looked at every step; false only once the
// deadline has passed.
inline bool wait_until(const std::function<bool()>& done,
                       std::chrono::milliseconds step = std::chrono::milliseconds(10)) {
  const auto until = std::chrono::steady_clock::now() + kHangDeadline;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= until) return done();
    std::this_thread::sleep_for(step);
  }
  return true;
}
}  // namespace dn::test

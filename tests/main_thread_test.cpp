// The main-thread check: the process's first thread is the main thread, and
// a debug build reports a main-thread function called from elsewhere.
#include "framework/base/main_thread.hpp"

#include <gtest/gtest.h>

#include <thread>

namespace dn {
namespace {
TEST(MainThread, OnlyTheFirstThreadIsTheMainThread) {
  EXPECT_TRUE(on_main_thread());
  bool elsewhere = true;
  std::thread([&] { elsewhere = on_main_thread(); }).join();
  EXPECT_FALSE(elsewhere);
}

#ifndef NDEBUG
TEST(MainThreadDeathTest, ADebugBuildReportsTheWrongThread) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(std::thread([] { DN_EXPECT_MAIN_THREAD(); }).join(), "runs off the main thread");
  EXPECT_DEATH(DN_EXPECT_OFF_MAIN_THREAD(), "runs on the main thread");
}
#endif
}  // namespace
}  // namespace dn

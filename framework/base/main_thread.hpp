#pragma once
// Where code runs: the process's first thread runs the event loop and is the
// main thread. Functions that only the main thread may call say so with
// DN_EXPECT_MAIN_THREAD() at their entry, which a debug build checks; work
// for the main thread gets there through AppHandle::run_on_main_thread, or
// through ask_main_thread (framework/app/main_thread.hpp) when a worker waits
// for its answer.
#include <source_location>

namespace dn {
// True on the process's first thread.
bool on_main_thread();

// In a debug build, a fatal report naming the caller when it runs on the
// wrong side of the main thread.
void expect_main_thread(bool wanted, std::source_location where = std::source_location::current());
}  // namespace dn

#ifdef NDEBUG
#define DN_EXPECT_MAIN_THREAD() ((void)0)
#define DN_EXPECT_OFF_MAIN_THREAD() ((void)0)
#else
#define DN_EXPECT_MAIN_THREAD() ::dn::expect_main_thread(true)
#define DN_EXPECT_OFF_MAIN_THREAD() ::dn::expect_main_thread(false)
#endif

/*
 * Starts POSIX threads with a chosen stack size and name. A heap Start record carries the name and
 * body to the new thread. There, the trampoline takes ownership of the record, names the thread
 * and runs the body. The full name is also kept in a thread-local, so current_thread_name reports
 * it in full while the system keeps only 15 bytes.
 */
#include "framework/base/thread.hpp"

#include <pthread.h>

#include <memory>

#include "framework/base/error.hpp"

namespace dn {
namespace {
struct Start {
  std::string name;
  std::function<void()> body;
};

void* trampoline(void* arg) {
  // The record is freed when the body returns.
  std::unique_ptr<Start> start(static_cast<Start*>(arg));
  set_current_thread_name(start->name);
  start->body();
  return nullptr;
}

std::expected<pthread_t, Error> start(const std::string& name, std::size_t stack_size,
                                      std::function<void()> body, bool detached) {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  // A size the system refuses, such as one below its minimum, leaves rc nonzero, so no thread is
  // created and the system error is returned.
  int rc = pthread_attr_setstacksize(&attr, stack_size);
  if (rc == 0 && detached) rc = pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  pthread_t tid{};
  // The record is allocated before creation. If creation fails, it is deleted below; if it
  // succeeds, the trampoline owns it and this function must not touch it again.
  auto* arg = new Start{name, std::move(body)};
  if (rc == 0) rc = pthread_create(&tid, &attr, trampoline, arg);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    delete arg;
    return std::unexpected(Error::system(rc));
  }
  // Named from here too, so the name is visible as soon as this returns.
  pthread_setname_np(tid, name.substr(0, 15).c_str());
  return tid;
}
}  // namespace

std::expected<void, Error> spawn_detached(const std::string& name, std::size_t stack_size,
                                          std::function<void()> body) {
  auto tid = start(name, stack_size, std::move(body), true);
  if (!tid) return std::unexpected(tid.error());
  return {};
}

std::expected<void, Error> run_on_thread_and_join(const std::string& name, std::size_t stack_size,
                                                  std::function<void()> body) {
  auto tid = start(name, stack_size, std::move(body), false);
  if (!tid) return std::unexpected(tid.error());
  // The join's result is not checked, so once the thread has been created the call reports
  // success.
  pthread_join(*tid, nullptr);
  return {};
}

namespace {
thread_local std::string g_thread_name;
}

void set_current_thread_name(const std::string& name) {
  g_thread_name = name;
  pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
}

std::string current_thread_name() {
  // Threads not named through this code have an empty thread-local and fall back to the system
  // name. If that call fails, the result is "<unnamed>".
  if (!g_thread_name.empty()) return g_thread_name;
  char name[64] = "<unnamed>";
  pthread_getname_np(pthread_self(), name, sizeof name);
  return name;
}
}  // namespace dn

#pragma once
// The threads of asynchronous commands. A few threads always run; while every
// thread is busy (a task waiting on a panel, or on a lock held through a long
// key derivation) a new task gets a thread of its own, up to a ceiling, and
// such extra threads end after a while without work.
#include <chrono>
#include <functional>
#include <memory>

namespace dn {
class WorkerPool {
 public:
  WorkerPool(unsigned threads, unsigned most,
             std::chrono::milliseconds linger = std::chrono::seconds(10));
  // Runs every task already given, then ends the threads. It may run on one
  // of the pool's own threads (when a task lets go of the last owner): that
  // thread is left to end by itself once its task returns.
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;
  void spawn(std::function<void()> task);
  // The threads running now.
  unsigned threads() const;

 private:
  struct Shared;
  static void work(const std::shared_ptr<Shared>& shared);
  static void start_thread(const std::shared_ptr<Shared>& shared);
  std::shared_ptr<Shared> shared_;
};
}  // namespace dn

#include "framework/app/worker_pool.hpp"

#include "framework/base/thread.hpp"

namespace dn {
WorkerPool::WorkerPool(unsigned threads) {
  for (unsigned i = 0; i < threads; ++i) {
    threads_.emplace_back([queue = queue_, i] {
      set_current_thread_name("dn-worker-" + std::to_string(i));
      work(queue);
    });
  }
}

WorkerPool::~WorkerPool() {
  {
    std::lock_guard lock(queue_->mutex);
    queue_->stopping = true;
  }
  queue_->ready.notify_all();
  for (auto& t : threads_) {
    // A task can hold the last owner of the pool, which then ends on that
    // task's thread; a thread cannot join itself, so it runs out on its own
    // and stops once it is back at the queue.
    if (t.get_id() == std::this_thread::get_id()) {
      t.detach();
    } else {
      t.join();
    }
  }
}

void WorkerPool::spawn(std::function<void()> task) {
  {
    std::lock_guard lock(queue_->mutex);
    queue_->tasks.push_back(std::move(task));
  }
  queue_->ready.notify_one();
}

void WorkerPool::work(const std::shared_ptr<Queue>& queue) {
  while (true) {
    std::function<void()> task;
    {
      std::unique_lock lock(queue->mutex);
      queue->ready.wait(lock, [&] { return queue->stopping || !queue->tasks.empty(); });
      if (queue->tasks.empty()) return;
      task = std::move(queue->tasks.front());
      queue->tasks.pop_front();
    }
    // A task that throws must not take the pool down with it.
    try {
      task();
    } catch (...) {
    }
  }
}
}  // namespace dn

#include "framework/app/worker_pool.hpp"

#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "framework/base/thread.hpp"

namespace dn {
struct WorkerPool::Shared {
  Shared(unsigned core, unsigned most, std::chrono::milliseconds linger)
      : core(core), most(most < core ? core : most), linger(linger) {}
  const unsigned core, most;
  const std::chrono::milliseconds linger;
  std::mutex mutex;
  std::condition_variable ready;
  std::deque<std::function<void()>> tasks;
  bool stopping = false;
  unsigned waiting = 0;  // threads waiting for a task
  unsigned next_name = 0;
  std::map<std::thread::id, std::thread> running;
  std::vector<std::thread> ended;  // threads that returned, still to be joined
};

WorkerPool::WorkerPool(unsigned threads, unsigned most, std::chrono::milliseconds linger)
    : shared_(std::make_shared<Shared>(threads, most, linger)) {
  std::lock_guard lock(shared_->mutex);
  for (unsigned i = 0; i < threads; ++i) start_thread(shared_);
}

WorkerPool::~WorkerPool() {
  std::map<std::thread::id, std::thread> running;
  std::vector<std::thread> ended;
  {
    std::lock_guard lock(shared_->mutex);
    shared_->stopping = true;
    running.swap(shared_->running);
    ended.swap(shared_->ended);
  }
  shared_->ready.notify_all();
  for (auto& t : ended) t.join();
  for (auto& [id, t] : running) {
    if (id == std::this_thread::get_id()) {
      t.detach();
    } else {
      t.join();
    }
  }
}

// Called with the mutex held.
void WorkerPool::start_thread(const std::shared_ptr<Shared>& shared) {
  unsigned name = shared->next_name++;
  std::thread t([shared, name] {
    set_current_thread_name("dn-worker-" + std::to_string(name));
    work(shared);
  });
  std::thread::id id = t.get_id();
  shared->running.emplace(id, std::move(t));
}

void WorkerPool::spawn(std::function<void()> task) {
  std::vector<std::thread> ended;
  {
    std::lock_guard lock(shared_->mutex);
    shared_->tasks.push_back(std::move(task));
    ended.swap(shared_->ended);
    if (shared_->waiting < shared_->tasks.size() && shared_->running.size() < shared_->most &&
        !shared_->stopping) {
      start_thread(shared_);
    }
  }
  shared_->ready.notify_one();
  for (auto& t : ended) t.join();
}

unsigned WorkerPool::threads() const {
  std::lock_guard lock(shared_->mutex);
  return static_cast<unsigned>(shared_->running.size());
}

void WorkerPool::work(const std::shared_ptr<Shared>& shared) {
  Shared& s = *shared;
  std::unique_lock lock(s.mutex);
  while (true) {
    if (!s.tasks.empty()) {
      std::function<void()> task = std::move(s.tasks.front());
      s.tasks.pop_front();
      lock.unlock();
      // A task that throws must not take the pool down with it. The task
      // goes before the lock is taken again: it may hold the pool's last
      // owner.
      try {
        task();
      } catch (...) {
      }
      task = nullptr;
      lock.lock();
      continue;
    }
    if (s.stopping) break;
    ++s.waiting;
    bool woken = true;
    auto has_work = [&s] { return s.stopping || !s.tasks.empty(); };
    if (s.running.size() > s.core) {
      woken = s.ready.wait_for(lock, s.linger, has_work);
    } else {
      s.ready.wait(lock, has_work);
    }
    --s.waiting;
    if (!woken && s.running.size() > s.core) break;
  }
  // The destructor may have taken this thread already.
  if (auto it = s.running.find(std::this_thread::get_id()); it != s.running.end()) {
    s.ended.push_back(std::move(it->second));
    s.running.erase(it);
  }
}
}  // namespace dn

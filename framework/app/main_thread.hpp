#pragma once
// Asking the main thread from another thread and waiting for its answer:
// the task runs on the main thread with a reply, which it may call then or
// later (when a panel closes, say). The first reply counts; when every copy
// of the reply is dropped unanswered, the asker gets `if_dropped`, so it
// never waits for good.
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "framework/app/handle.hpp"
#include "framework/base/main_thread.hpp"

namespace dn {
namespace detail {
template <class T>
class AnswerSlot {
 public:
  void set(T value) {
    {
      std::lock_guard lock(mutex_);
      if (value_) return;
      value_.emplace(std::move(value));
    }
    ready_.notify_all();
  }
  T wait() {
    std::unique_lock lock(mutex_);
    ready_.wait(lock, [this] { return value_.has_value(); });
    return std::move(*value_);
  }

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  std::optional<T> value_;
};

template <class T>
struct AnswerOnDrop {
  std::shared_ptr<AnswerSlot<T>> slot;
  T if_dropped;
  ~AnswerOnDrop() { slot->set(std::move(if_dropped)); }
};
}  // namespace detail

template <class T>
class Reply {
 public:
  explicit Reply(std::shared_ptr<detail::AnswerOnDrop<T>> owner) : owner_(std::move(owner)) {}
  void operator()(T value) const { owner_->slot->set(std::move(value)); }

 private:
  std::shared_ptr<detail::AnswerOnDrop<T>> owner_;
};

template <class T>
T ask_main_thread(const AppHandle& app, T if_dropped, std::function<void(Reply<T>)> task) {
  DN_EXPECT_OFF_MAIN_THREAD();  // the main thread would wait for itself
  auto slot = std::make_shared<detail::AnswerSlot<T>>();
  Reply<T> reply(std::make_shared<detail::AnswerOnDrop<T>>(slot, std::move(if_dropped)));
  app.run_on_main_thread(
      [task = std::move(task), reply = std::move(reply)]() mutable { task(std::move(reply)); });
  return slot->wait();
}
}  // namespace dn

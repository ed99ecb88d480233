// The worker pool when its last owner lets go of it from inside one of its
// own tasks, as an application does when a command's task outlives the app.
#include "framework/app/worker_pool.hpp"

#include <gtest/gtest.h>

#include <future>
#include <memory>

#include "tests/support/wait.hpp"

namespace dn {
namespace {
TEST(WorkerPool, EndsOnItsOwnThreadWhenATaskHeldTheLastOwner) {
  auto pool = std::make_shared<WorkerPool>(2, 2);
  std::weak_ptr<WorkerPool> watched = pool;
  std::promise<void> let_go;
  std::shared_future<void> released = let_go.get_future().share();
  pool->spawn([keep = pool, released] { released.wait(); });
  pool.reset();
  let_go.set_value();
  // The task's copy is the last: the pool ends on its worker thread, which
  // must not try to join itself.
  EXPECT_TRUE(test::wait_until([&] { return watched.expired(); }));

  // Tasks still queued when the pool ends are run first.
  int ran = 0;
  {
    WorkerPool busy(1, 1);
    for (int i = 0; i < 3; ++i) busy.spawn([&ran] { ++ran; });
  }
  EXPECT_EQ(ran, 3);
}
}  // namespace
}  // namespace dn

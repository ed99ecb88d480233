/*
 * Prepares the running app once. It makes the worker folder, registers the coffer plugin with its
 * salt file inside that folder, fixes the start time, writes a first worker status record and
 * starts a detached heartbeat thread.
 */
#include "src/setup_hook.hpp"

#include "framework/base/error.hpp"
#include "framework/base/thread.hpp"
#include "plugins/coffer/coffer_plugin.hpp"
#include "src/worker_folder.hpp"
#include "src/worker_status.hpp"

namespace dn::desktop {
namespace {
constexpr const char* kHeartbeatThread = "dn-heartbeat";
constexpr const char* kSaltFile = "salt.txt";
}  // namespace

std::expected<void, Error> setup_hook(const AppHandle& app) {
  auto folder = worker_dir(app);
  if (!folder) return std::unexpected(folder.error());

  // A failed registration fails set-up before any status is written or the heartbeat starts.
  if (auto ok = app.register_plugin(plugins::coffer::make(*folder / kSaltFile)); !ok) return ok;

  (void)started_at();
  (void)write_worker_status(app);
  // Without the thread there is no heartbeat, and set-up still succeeds.
  (void)spawn_detached(kHeartbeatThread, kDefaultThreadStack,
                       [heartbeat_app = app] { heartbeat_loop(heartbeat_app); });
  return {};
}
}  // namespace dn::desktop

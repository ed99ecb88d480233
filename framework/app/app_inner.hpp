#pragma once
// What the handle shares. Only the handle (framework/app) and the runtime
// that builds the application see it; everything else goes through
// AppHandle.
#include <map>
#include <memory>
#include <mutex>
#include <typeindex>
#include <vector>

#include "framework/app/backend.hpp"
#include "framework/app/context.hpp"
#include "framework/app/path_grants.hpp"
#include "framework/app/plugin.hpp"
#include "framework/app/worker_pool.hpp"
#include "framework/base/paths.hpp"

namespace dn {
struct AppInner {
  explicit AppInner(Context ctx) : context(std::move(ctx)), folders(context.config.identifier) {}

  Context context;
  PathResolver folders;
  std::unique_ptr<Backend> backend;
  std::unique_ptr<WorkerPool> pool;

  mutable std::mutex plugins_mutex;
  std::vector<std::shared_ptr<Plugin>> plugins;

  PathGrants path_grants;

  mutable std::mutex state_mutex;
  std::map<std::type_index, std::shared_ptr<void>> state;
};
}  // namespace dn

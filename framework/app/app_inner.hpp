#pragma once
// What the handle shares: owned by the runtime, read by plugins and the bridge.
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <typeindex>
#include <vector>

#include "framework/app/backend.hpp"
#include "framework/app/context.hpp"
#include "framework/app/path_grants.hpp"
#include "framework/app/plugin.hpp"
#include "framework/app/worker_pool.hpp"
#include "framework/base/paths.hpp"

namespace dn {
struct Invoke;

struct AppInner {
  explicit AppInner(Context ctx)
      : context(std::move(ctx)), resolver(context.config.identifier) {}

  Context context;
  PathResolver resolver;
  std::unique_ptr<Backend> backend;
  std::unique_ptr<WorkerPool> pool;

  mutable std::mutex plugins_mutex;
  std::vector<std::shared_ptr<Plugin>> plugins;

  PathGrants path_grants;

  mutable std::mutex state_mutex;
  std::map<std::type_index, std::shared_ptr<void>> state;

  // The app-command handler; false when it does not know the command.
  std::function<bool(Invoke&)> invoke_handler;
  // The bridge's per-run key (Z85 text). Held in memory only.
  std::string invoke_key;
  // The scripts every web view gets at document start, in order.
  std::vector<std::string> page_scripts;
  // Delivers an event to the pages; installed by the event plugin.
  std::function<void(const std::string&, const Json&)> emit_hook;
  // Delivers an event to the listeners that match an event target
  // ({kind, label}); installed by the event plugin.
  std::function<void(const Json& target, const std::string&, const Json&)> emit_to_hook;
};
}  // namespace dn

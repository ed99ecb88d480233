#pragma once
// Paths the user handed to the program in a native panel: whoever guards file
// access hears of each before the page is answered.
#include <filesystem>
#include <functional>
#include <mutex>
#include <vector>

namespace dn {
enum class PathGrantKind { File, Folder, FolderTree };

class PathGrants {
 public:
  using Listener = std::function<void(const std::filesystem::path&, PathGrantKind)>;
  void listen(Listener listener) {
    std::lock_guard lock(mutex_);
    listeners_.push_back(std::move(listener));
  }
  // Tells every listener, in the order they came, before it returns.
  void grant(const std::filesystem::path& path, PathGrantKind kind) const {
    std::vector<Listener> listeners;
    {
      std::lock_guard lock(mutex_);
      listeners = listeners_;
    }
    for (const auto& listener : listeners) listener(path, kind);
  }

 private:
  mutable std::mutex mutex_;
  std::vector<Listener> listeners_;
};
}  // namespace dn

/*
 * Answers the bridge's access questions against tables fixed at construction, with each look-up
 * holding the mutex. Refusals for a command are checked before grants, and a grant counts only
 * when both its origin kind and its window or webview labels fit the caller.
 */
#include "framework/acl/authority.hpp"

#include <algorithm>

namespace dn::acl {
namespace {
// A local grant fits only a local origin; a remote grant needs a remote origin that carries a URL
// its pattern matches.
bool origin_matches(const Grant& grant, const Origin& origin) {
  if (grant.is_local()) return origin.local;
  return !origin.local && origin.url && grant.remote->matches(*origin.url);
}

bool labels_match(const Grant& grant, std::string_view window, std::string_view webview) {
  // One matching pattern in either list is enough; webview labels are tried before window labels.
  auto any = [](const std::vector<Glob>& patterns, std::string_view label) {
    return std::ranges::any_of(patterns, [&](const Glob& p) { return p.matches(label); });
  };
  return any(grant.webviews, webview) || any(grant.windows, window);
}
}  // namespace

std::optional<std::vector<Grant>> PermissionAuthority::resolve_access(std::string_view command,
                                                                      std::string_view window,
                                                                      std::string_view webview,
                                                                      const Origin& origin) const {
  std::lock_guard lock(mutex_);
  // A refusal that matches the origin wins over every grant, whatever the labels.
  if (auto refused = tables_.refused.find(command); refused != tables_.refused.end()) {
    if (std::ranges::any_of(refused->second,
                            [&](const Grant& g) { return origin_matches(g, origin); })) {
      return std::nullopt;
    }
  }
  auto granted = tables_.granted.find(command);
  if (granted == tables_.granted.end()) return std::nullopt;
  std::vector<Grant> kept;
  for (const Grant& grant : granted->second) {
    if (origin_matches(grant, origin) && labels_match(grant, window, webview))
      kept.push_back(grant);
  }
  // No fitting grant gives the same answer as an unknown command, so callers cannot tell the two
  // cases apart.
  if (kept.empty()) return std::nullopt;
  return kept;
}

std::optional<Scope> PermissionAuthority::global_scope(std::string_view manifest_key) const {
  std::lock_guard lock(mutex_);
  auto it = tables_.global_scopes.find(manifest_key);
  if (it == tables_.global_scopes.end()) return std::nullopt;
  return it->second;
}

std::optional<Scope> PermissionAuthority::command_scope(std::uint64_t reference) const {
  std::lock_guard lock(mutex_);
  auto it = tables_.command_scopes.find(reference);
  if (it == tables_.command_scopes.end()) return std::nullopt;
  return it->second;
}

bool PermissionAuthority::has_app_manifest() const {
  std::lock_guard lock(mutex_);
  return tables_.manifests.contains(kAppManifestKey);
}
}  // namespace dn::acl

#include "framework/acl/authority.hpp"

namespace dn::acl {
std::optional<std::vector<Grant>> PermissionAuthority::resolve_access(std::string_view,
                                                                      std::string_view,
                                                                      std::string_view,
                                                                      const Origin&) const {
  std::lock_guard lock(mutex_);
  return std::nullopt;
}
std::optional<Scope> PermissionAuthority::global_scope(std::string_view) const {
  std::lock_guard lock(mutex_);
  return std::nullopt;
}
std::optional<Scope> PermissionAuthority::command_scope(std::uint64_t) const {
  std::lock_guard lock(mutex_);
  return std::nullopt;
}
bool PermissionAuthority::has_app_manifest() const { return false; }
}  // namespace dn::acl

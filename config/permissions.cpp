#include "config/permissions.hpp"

// NOTE: placeholder; the manifests and the resolution come with the permission model.
namespace dn::config {
std::shared_ptr<acl::PermissionAuthority> make_permission_authority(const std::string&) {
  return std::make_shared<acl::PermissionAuthority>();
}
}  // namespace dn::config

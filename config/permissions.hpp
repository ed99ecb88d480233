#pragma once
// The capability `default` resolved into the permission authority.
#include <memory>
#include <string>
#include <vector>

#include "framework/acl/authority.hpp"

namespace dn::config {
// Builds the manifests, resolves the capability and returns the authority.
std::shared_ptr<acl::PermissionAuthority> make_permission_authority(const std::string& hosted_origin);
}  // namespace dn::config

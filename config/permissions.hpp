#pragma once
// The capability `default` resolved into the permission authority, and the
// global API scripts.
#include <memory>
#include <string>
#include <vector>

#include "framework/acl/authority.hpp"

namespace dn::config {
// Builds the manifests, resolves the capability and returns the authority.
std::shared_ptr<acl::PermissionAuthority> make_permission_authority(const std::string& hosted_origin);

// The five global API scripts, in injection order.
std::vector<std::string> global_api_scripts();
}  // namespace dn::config

#pragma once
// The capability `default` resolved into the permission authority.
#include <memory>
#include <string>

#include "framework/acl/authority.hpp"
#include "framework/acl/resolve.hpp"

namespace dn::config {
// The capability `default` for the hosted origin (no path).
acl::Capability default_capability(const std::string& hosted_origin);

// Builds the manifests, resolves the capability and returns the authority;
// a manifest or pattern that does not resolve is fatal.
std::shared_ptr<acl::PermissionAuthority> make_permission_authority(
    const std::string& hosted_origin);
}  // namespace dn::config

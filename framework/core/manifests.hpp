#pragma once
// The permission manifests of the framework's command groups, made from the
// groups' command tables: "core:<group>" for each, and "core", whose default
// set is the groups' default sets in the order the groups are loaded.
#include "framework/acl/records.hpp"

namespace dn::core {
acl::ManifestTable core_manifests();
}

#pragma once
// The fourteen permission manifests under their keys: the framework's
// command groups and the four plugins, each made from its command table.
#include "framework/acl/records.hpp"

namespace dn::config {
acl::ManifestTable make_manifest_table();
}

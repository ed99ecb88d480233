#pragma once
// The five global API scripts, in injection order: the core page API that
// becomes __BRIDGE__, then the dialog, fs, shell and coffer namespaces.
#include <string>
#include <vector>

namespace dn::config {
std::vector<std::string> global_api_scripts();
}

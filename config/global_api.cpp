#include "config/global_api.hpp"

// NOTE: placeholder; the page API scripts come with the page-script work.
namespace dn::config {
std::vector<std::string> global_api_scripts() { return {}; }
}  // namespace dn::config

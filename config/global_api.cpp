#include "config/global_api.hpp"

namespace dn::embedded {
extern const std::string_view global_api_core;
extern const std::string_view global_api_dialog;
extern const std::string_view global_api_fs;
extern const std::string_view global_api_shell;
extern const std::string_view global_api_coffer;
}  // namespace dn::embedded

namespace dn::config {
std::vector<std::string> global_api_scripts() {
  return {std::string(embedded::global_api_core), std::string(embedded::global_api_dialog),
          std::string(embedded::global_api_fs), std::string(embedded::global_api_shell),
          std::string(embedded::global_api_coffer)};
}
}  // namespace dn::config

/*
 * Builds the default window icon by copying the embedded 32 by 32 RGBA pixel bytes into an Icon.
 */
#include "icons/default_icon.hpp"

#include <string_view>

namespace dn::embedded {
extern const std::string_view icon_32x32_rgba;
}

namespace dn::icons {
Icon default_window_icon() {
  const auto& px = embedded::icon_32x32_rgba;
  return Icon{32, 32, Bytes(px.begin(), px.end())};
}
}  // namespace dn::icons

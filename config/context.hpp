#pragma once
// generated_context: the whole application context, built eagerly.
#include <string>

#include "framework/app/context.hpp"

namespace dn::config {
// The three values the build supplies.
struct Settings {
  std::string hosted_origin;  // https origin of the hosted front end, no path
  std::string ai_origin;      // https origin of the outside AI service
  std::string dev_url;        // local development server address ending in /app/os/
};

// The values compiled into this build.
Settings compiled_settings();

// The content-security policy text for the two origins.
std::string content_security_policy(const std::string& hosted_origin, const std::string& ai_origin);

// Builds the context; a value that does not parse is fatal.
Context generated_context(const AssetSource& assets, const Settings& settings = compiled_settings());
}  // namespace dn::config

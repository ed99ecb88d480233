/*
 * Builds the single capability, default, for the main window, local pages and the hosted origin.
 * It then resolves it with the manifest table for the current platform into a shared authority; a
 * failed resolution ends the program.
 */
#include "config/permissions.hpp"

#include <fmt/format.h>

#include "config/manifests.hpp"
#include "framework/base/fatal.hpp"

namespace dn::config {
acl::Capability default_capability(const std::string& hosted_origin) {
  acl::Capability c;
  c.identifier = "default";
  c.windows = {"main"};
  c.local = true;
  c.remote_urls = {hosted_origin + "/*"};
  for (const char* id : {"core:default", "dialog:allow-open", "fs:allow-exists", "fs:allow-mkdir",
                         "fs:allow-read-dir", "fs:allow-read-text-file", "fs:allow-write-text-file",
                         "shell:allow-open", "coffer:default"}) {
    // These plain permission references carry no scope entries; only fs:scope below does.
    c.permissions.push_back({id, {}, {}});
  }
  // The file commands reach the program's folder in the application data
  // directory and the Dunmar folder in the home folder, each itself included.
  c.permissions.push_back(
      {"fs:scope",
       {acl::path_entry("$APPDATA/dunmar"), acl::path_entry("$APPDATA/dunmar/**"),
        acl::path_entry("$HOME/Dunmar"), acl::path_entry("$HOME/Dunmar/**")},
       {}});
  return c;
}

std::shared_ptr<acl::PermissionAuthority> make_permission_authority(
    const std::string& hosted_origin) {
  auto tables = acl::resolve(make_manifest_table(), {default_capability(hosted_origin)},
                             acl::current_platform());
  if (!tables) fatal(fmt::format("invalid permission tables: {}", tables.error()));
  return std::make_shared<acl::PermissionAuthority>(std::move(*tables));
}
}  // namespace dn::config

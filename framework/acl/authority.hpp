#pragma once
// The permission authority: the resolved permission tables behind one lock,
// and the look-ups the bridge and the plugins make.
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/acl/records.hpp"
#include "framework/base/url.hpp"

namespace dn::acl {
// Where a request comes from: a local page, or a remote address.
struct Origin {
  bool local = true;
  std::optional<Url> url;  // set for remote requests
  static Origin make_local() { return {}; }
  static Origin make_remote(Url u) { return Origin{false, std::move(u)}; }
};

class PermissionAuthority {
 public:
  PermissionAuthority() = default;  // empty tables: nothing granted
  explicit PermissionAuthority(Tables tables) : tables_(std::move(tables)) {}

  // The matching grants of the command key, copied, in list order; none when
  // the key is refused for this origin, absent, or no grant matches.
  std::optional<std::vector<Grant>> resolve_access(std::string_view command,
                                                   std::string_view window,
                                                   std::string_view webview,
                                                   const Origin& origin) const;
  std::optional<Scope> global_scope(std::string_view manifest_key) const;
  std::optional<Scope> command_scope(std::uint64_t reference) const;
  // True when the manifest table holds a manifest for the application's own commands.
  bool has_app_manifest() const;

  // The tables themselves. They never change after construction, so the
  // reference stays valid and safe to read for the authority's lifetime.
  const Tables& tables() const { return tables_; }

 private:
  mutable std::mutex mutex_;
  const Tables tables_;
};
}  // namespace dn::acl

/*
 * Turns capabilities into the granted, refused and scope tables by walking each permission
 * reference through the manifests. resolve runs one CapabilityResolution per capability, in order,
 * over a single Tables, so command scope numbers and command entries build up across capabilities,
 * and the first error ends the run. Within one capability, resolve_named expands sets recursively,
 * with visiting_ holding the sets on the current path. apply turns one permission into scopes and
 * grants, and add_grants appends the capability's grants for each command key, using added_ to
 * skip repeats.
 */
#include "framework/acl/resolve.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <set>
#include <tuple>

#include "framework/base/error.hpp"

namespace dn::acl {
// Example: "core:fs" with "read" gives "plugin:fs|read"; any other key, such as kAppManifestKey,
// is kept whole.
std::string command_key(std::string_view manifest_key, std::string_view command) {
  std::string_view plugin = manifest_key;
  if (plugin.starts_with("core:")) plugin.remove_prefix(5);
  return fmt::format("plugin:{}|{}", plugin, command);
}

bool split_reference(std::string_view reference, std::string_view& manifest_key,
                     std::string_view& identifier) {
  // The last colon splits, so "core:fs:allow-read" gives key "core:fs" and identifier
  // "allow-read"; on false the outputs are left untouched.
  auto colon = reference.rfind(':');
  if (colon == std::string_view::npos) return false;
  manifest_key = reference.substr(0, colon);
  identifier = reference.substr(colon + 1);
  return true;
}

namespace {
using Failure = std::unexpected<Error>;

class CapabilityResolution {
 public:
  CapabilityResolution(Tables& tables, const Capability& capability, Platform platform)
      : tables_(tables), capability_(capability), platform_(platform) {}

  std::expected<void, Error> run() {
    for (const auto& ref : capability_.permissions) {
      std::string_view key, identifier;
      // A capability's own references must name a manifest; only set members may be bare.
      if (!split_reference(ref.identifier, key, identifier)) {
        return Failure(fmt::format("capability `{}`: permission `{}` names no manifest",
                                   capability_.identifier, ref.identifier));
      }
      // The reference is passed down with the name, so its own scope entries reach every
      // permission a set expands to.
      if (auto r = resolve_named(key, identifier, ref); !r) return r;
    }
    return {};
  }

 private:
  std::expected<void, Error> resolve_named(std::string_view key, std::string_view identifier,
                                           const PermissionReference& ref) {
    auto manifest = tables_.manifests.find(key);
    if (manifest == tables_.manifests.end()) {
      return Failure(fmt::format("capability `{}`: unknown permission manifest `{}`",
                                 capability_.identifier, key));
    }
    const Manifest& m = manifest->second;
    const PermissionSet* set = nullptr;
    // Lookup order is the default set, then permissions, then other sets, so the name "default"
    // always means the default set.
    if (identifier == "default") {
      if (!m.default_set) {
        return Failure(fmt::format("capability `{}`: manifest `{}` has no default permission set",
                                   capability_.identifier, key));
      }
      set = &*m.default_set;
    } else if (auto p = m.permissions.find(identifier); p != m.permissions.end()) {
      return apply(key, p->second, ref);
    } else if (auto s = m.sets.find(identifier); s != m.sets.end()) {
      set = &s->second;
    } else {
      return Failure(fmt::format("capability `{}`: permission `{}` not found in manifest `{}`",
                                 capability_.identifier, identifier, key));
    }

    // The qualified name keeps sets of different manifests that share an identifier from
    // colliding.
    std::string full = fmt::format("{}:{}", key, identifier);
    // Only sets on the current recursion path are in visiting_. A set reached through two
    // different branches is resolved each time, but a set reached inside itself is an error.
    if (!visiting_.insert(full).second) {
      return Failure(fmt::format("capability `{}`: permission set `{}` contains itself",
                                 capability_.identifier, full));
    }
    for (const auto& member : set->members) {
      std::string_view member_key = key, member_id = member;
      // A bare member keeps the enclosing set's manifest key, because split_reference does not
      // touch the outputs when it finds no colon.
      split_reference(member, member_key, member_id);
      if (auto r = resolve_named(member_key, member_id, ref); !r) return r;
    }
    // Removing the set after its members are resolved lets sibling branches include it again.
    visiting_.erase(full);
    return {};
  }

  std::expected<void, Error> apply(std::string_view key, const Permission& p,
                                   const PermissionReference& ref) {
    // A permission restricted to other platforms is skipped without error.
    if (p.platforms && std::ranges::find(*p.platforms, platform_) == p.platforms->end()) return {};
    Scope scope;
    if (p.scope_allow) scope.allow = *p.scope_allow;
    if (p.scope_deny) scope.deny = *p.scope_deny;
    // The permission's own entries come first, then the reference's.
    scope.allow.insert(scope.allow.end(), ref.allow.begin(), ref.allow.end());
    scope.deny.insert(scope.deny.end(), ref.deny.begin(), ref.deny.end());
    bool scoped = !scope.allow.empty() || !scope.deny.empty();

    // A permission without commands contributes only scope, to its manifest's global scope under
    // the full manifest key.
    if (p.commands_allow.empty() && p.commands_deny.empty()) {
      if (scoped) {
        Scope& global = tables_.global_scopes[std::string(key)];
        global.allow.insert(global.allow.end(), scope.allow.begin(), scope.allow.end());
        global.deny.insert(global.deny.end(), scope.deny.begin(), scope.deny.end());
      }
      return {};
    }
    std::optional<std::uint64_t> reference;
    if (scoped) {
      // Numbers start at 1 and follow the table size. Every scoped permission application gets a
      // fresh number, even when its entries equal an earlier one's.
      reference = tables_.command_scopes.size() + 1;
      tables_.command_scopes.emplace(*reference, std::move(scope));
    }
    for (const auto& command : p.commands_allow) {
      if (auto r = add_grants(tables_.granted, command_key(key, command), reference); !r) return r;
    }
    for (const auto& command : p.commands_deny) {
      if (auto r = add_grants(tables_.refused, command_key(key, command), reference); !r) return r;
    }
    return {};
  }

  // The capability's grants for one key; a key already granted by this
  // capability with the same scope gets nothing twice.
  std::expected<void, Error> add_grants(CommandTable& table, std::string key,
                                        std::optional<std::uint64_t> scope) {
    // The dedupe key is the table, the command key and the scope, so the same command with another
    // scope, or in the other table, still gets grants.
    if (!added_.insert({&table, key, scope}).second) return {};
    auto grant = [&](std::optional<std::string_view> remote) -> std::expected<Grant, Error> {
      Grant g;
      g.scope = scope;
      for (const auto& w : capability_.windows) {
        auto p = Glob::compile(w);
        if (!p) return Failure(p.error());
        g.windows.push_back(std::move(*p));
      }
      for (const auto& w : capability_.webviews) {
        auto p = Glob::compile(w);
        if (!p) return Failure(p.error());
        g.webviews.push_back(std::move(*p));
      }
      if (remote) {
        auto p = UrlPattern::compile(*remote);
        if (!p) return Failure(p.error());
        g.remote = std::move(*p);
      }
      return g;
    };
    // operator[] creates the entry; it is erased again below when it stays empty.
    auto& grants = table[key];
    if (capability_.local) {
      auto g = grant(std::nullopt);
      if (!g) return Failure(g.error());
      grants.push_back(std::move(*g));
    }
    for (const auto& url : capability_.remote_urls) {
      auto g = grant(url);
      if (!g) return Failure(g.error());
      grants.push_back(std::move(*g));
    }
    if (grants.empty()) table.erase(key);  // a capability for no origin grants nothing
    return {};
  }

  Tables& tables_;
  const Capability& capability_;
  Platform platform_;
  // Qualified names of the sets being expanded on the current path.
  std::set<std::string> visiting_;
  // One entry for each table, command key and scope this capability has already given grants for.
  std::set<std::tuple<const CommandTable*, std::string, std::optional<std::uint64_t>>> added_;
};
}  // namespace

std::expected<Tables, Error> resolve(ManifestTable manifests,
                                     const std::vector<Capability>& capabilities,
                                     Platform platform) {
  Tables tables;
  tables.manifests = std::move(manifests);
  for (const auto& capability : capabilities) {
    // A fresh resolution per capability keeps visiting_ and added_ per capability, while the
    // tables are shared by all of them.
    if (auto r = CapabilityResolution(tables, capability, platform).run(); !r)
      return Failure(r.error());
  }
  return tables;
}
}  // namespace dn::acl

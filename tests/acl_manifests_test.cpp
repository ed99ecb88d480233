/*
 * Checks the permission manifests compiled into the authority against fixed counts, naming rules
 * and selected contents. A single authority is built lazily and shared through manifests(), and
 * each test walks its ManifestTable by key. The count test fixes the table's shape and totals, the
 * rule test checks the allow/deny twin pattern outside fs, and two fs tests check the path-scoped
 * permissions and the sets that combine them.
 */
#include <gtest/gtest.h>

#include <set>

#include "config/manifests.hpp"
#include "config/permissions.hpp"

namespace dn::config {
namespace {
// Built once on first use and kept for the whole run, so every test reads the same tables.
const acl::ManifestTable& manifests() {
  static const auto authority = make_permission_authority("https://app.dunmar.io");
  return authority->tables().manifests;
}

// Callers pass only keys present in the table; the count test asserts contains() before it calls
// this.
const acl::Manifest& manifest(std::string_view key) { return manifests().find(key)->second; }

// Turns a hyphenated permission suffix into a command name, for example "read-text-file" into
// "read_text_file".
std::string underscored(std::string_view hyphenated) {
  std::string s(hyphenated);
  for (char& c : s) c = c == '-' ? '_' : c;
  return s;
}

TEST(AclManifests, CountsOfTheManifestTable) {
  struct Row {
    const char* key;
    std::size_t permissions, sets, default_members;
  };
  // Each row gives the manifest key, its number of permissions, its number of sets and the size of
  // its default set; the per-row counts sum to the totals checked after the loop.
  const Row rows[] = {
      {"core", 0, 0, 9},           {"core:app", 30, 0, 8},   {"core:event", 8, 0, 4},
      {"core:image", 10, 0, 5},    {"core:menu", 44, 0, 22}, {"core:path", 16, 0, 8},
      {"core:resources", 2, 0, 1}, {"core:tray", 24, 0, 12}, {"core:webview", 36, 0, 4},
      {"core:window", 156, 0, 28}, {"dialog", 10, 0, 3},     {"fs", 138, 153, 3},
      {"shell", 10, 0, 1},         {"coffer", 22, 0, 8},
  };
  // Equal size together with each row's key being present means the table holds exactly these
  // fourteen keys.
  ASSERT_EQ(manifests().size(), std::size(rows));
  std::size_t permissions = 0, sets = 0;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.key);
    ASSERT_TRUE(manifests().contains(row.key));
    const auto& m = manifest(row.key);
    EXPECT_EQ(m.permissions.size(), row.permissions);
    EXPECT_EQ(m.sets.size(), row.sets);
    ASSERT_TRUE(m.default_set);
    EXPECT_EQ(m.default_set->identifier, "default");
    EXPECT_EQ(m.default_set->description, "");
    EXPECT_EQ(m.default_set->members.size(), row.default_members);
    EXPECT_FALSE(m.global_scope_schema);
    // Every permission's map key equals its identifier, and none carries a description or a
    // version.
    for (const auto& [id, p] : m.permissions) {
      EXPECT_EQ(id, p.identifier);
      EXPECT_FALSE(p.description);
      EXPECT_FALSE(p.version);
    }
    permissions += m.permissions.size();
    sets += m.sets.size();
  }
  EXPECT_EQ(permissions, 506u);
  EXPECT_EQ(sets, 153u);
  EXPECT_FALSE(manifests().contains(acl::kAppManifestKey));
}

TEST(AclManifests, CoreDefaultSetNamesTheNineGroupDefaults) {
  // The comparison is between vectors, so the core default set must name the group defaults in
  // exactly this order.
  EXPECT_EQ(manifest("core").default_set->members,
            (std::vector<std::string>{
                "core:path:default", "core:event:default", "core:window:default",
                "core:webview:default", "core:app:default", "core:image:default",
                "core:resources:default", "core:menu:default", "core:tray:default"}));
}

// Outside fs, every permission is an allow or deny twin of one command, bar
// the four dialog permissions about `message`.
TEST(AclManifests, CommandPermissionsFollowTheRule) {
  // These four dialog permissions allow or deny the `message` command rather than a command named
  // after them, so the naming rule below skips them and the checks after the loop cover them.
  const std::set<std::string> dialog_exceptions = {"allow-ask", "allow-confirm", "deny-ask",
                                                   "deny-confirm"};
  for (const auto& [key, m] : manifests()) {
    if (key == "fs") continue;
    for (const auto& [id, p] : m.permissions) {
      SCOPED_TRACE(key + " " + id);
      EXPECT_FALSE(p.scope_allow || p.scope_deny || p.platforms);
      if (key == "dialog" && dialog_exceptions.contains(id)) continue;
      bool allow = id.starts_with("allow-");
      ASSERT_TRUE(allow || id.starts_with("deny-"));
      // Strips "allow-" (six characters) or "deny-" (five) and underscores the rest, so
      // "deny-set-title" yields the command "set_title".
      std::string command = underscored(std::string_view(id).substr(allow ? 6 : 5));
      EXPECT_EQ(p.commands_allow, allow ? std::vector{command} : std::vector<std::string>{});
      EXPECT_EQ(p.commands_deny, allow ? std::vector<std::string>{} : std::vector{command});
      // The opposite twin must exist in the same manifest: "allow-x" needs "deny-x", and the
      // reverse.
      EXPECT_TRUE(m.permissions.contains((allow ? "deny-" : "allow-") + id.substr(allow ? 6 : 5)));
    }
    // Outside core, default members are permissions of the same manifest; core's default set names
    // other manifests' default sets and is checked in the test above.
    for (const auto& member : m.default_set->members) {
      if (key != "core") {
        EXPECT_TRUE(m.permissions.contains(member)) << key << " " << member;
      }
    }
  }
  const auto& dialog = manifest("dialog").permissions;
  EXPECT_EQ(dialog.at("allow-confirm").commands_allow, std::vector<std::string>{"message"});
  EXPECT_EQ(dialog.at("allow-ask").commands_allow, std::vector<std::string>{"message"});
  EXPECT_EQ(dialog.at("deny-ask").commands_deny, std::vector<std::string>{"message"});
  EXPECT_EQ(dialog.at("deny-confirm").commands_deny, std::vector<std::string>{"message"});
  EXPECT_TRUE(dialog.at("deny-confirm").commands_allow.empty());
}

TEST(AclManifests, FileSystemPermissions) {
  const auto& p = manifest("fs").permissions;
  std::size_t allow = 0, deny = 0, read = 0, write = 0, scope = 0, allow_entries = 0,
              deny_entries = 0;
  // The prefix counts overlap with the names of permissions: "scope" counts the bare "scope"
  // permission along with every "scope-…", and "deny-" also counts the platform-limited
  // deny-webview-data permissions.
  for (const auto& [id, perm] : p) {
    allow += id.starts_with("allow-");
    deny += id.starts_with("deny-");
    read += id.starts_with("read-");
    write += id.starts_with("write-");
    scope += id.starts_with("scope");
    bool has_commands = !perm.commands_allow.empty() || !perm.commands_deny.empty();
    bool has_paths = perm.scope_allow || perm.scope_deny;
    // A permission names either commands or path scopes, never both, and never both an allow scope
    // and a deny scope.
    EXPECT_FALSE(has_commands && has_paths) << id;
    EXPECT_FALSE(perm.scope_allow && perm.scope_deny) << id;
    for (const auto* list : {&perm.scope_allow, &perm.scope_deny}) {
      if (!*list) continue;
      EXPECT_FALSE((*list)->empty()) << id;
      for (const auto& entry : **list) {
        // Each scope entry is an object whose single field is a string "path" beginning with a "$"
        // placeholder.
        ASSERT_TRUE(entry.is_object() && entry.size() == 1 && entry["path"].is_string()) << id;
        EXPECT_TRUE(entry["path"].get<std::string>().starts_with("$")) << id;
      }
    }
    if (perm.scope_allow) allow_entries += perm.scope_allow->size();
    if (perm.scope_deny) deny_entries += perm.scope_deny->size();
  }
  EXPECT_EQ(allow, 27u);
  EXPECT_EQ(deny, 29u);
  EXPECT_EQ(read, 4u);
  EXPECT_EQ(write, 2u);
  EXPECT_EQ(scope, 76u);
  EXPECT_EQ(allow_entries, 145u);
  EXPECT_EQ(deny_entries, 10u);

  using V = std::vector<std::string>;
  // An allow permission may allow several commands while its deny twin denies only the first:
  // allow-read-text-file-lines also allows the "_next" command.
  EXPECT_EQ(p.at("allow-read-text-file-lines").commands_allow,
            (V{"read_text_file_lines", "read_text_file_lines_next"}));
  EXPECT_EQ(p.at("deny-read-text-file-lines").commands_deny, (V{"read_text_file_lines"}));
  EXPECT_EQ(p.at("allow-read-text-file-lines-next").commands_allow,
            (V{"read_text_file_lines_next"}));
  EXPECT_EQ(p.at("allow-write-file").commands_allow, (V{"write_file", "open", "write"}));
  EXPECT_EQ(p.at("deny-write-file").commands_deny, (V{"write_file"}));
  EXPECT_EQ(p.at("allow-read-dir").commands_allow, (V{"read_dir"}));
  EXPECT_EQ(p.at("read-meta").commands_allow,
            (V{"read_dir", "stat", "lstat", "fstat", "exists", "size"}));
  // For the broad read and write bundles, only the number of allowed commands is fixed.
  EXPECT_EQ(p.at("write-all").commands_allow.size(), 10u);
  EXPECT_EQ(p.at("write-files").commands_allow.size(), 9u);
  EXPECT_EQ(p.at("read-all").commands_allow.size(), 14u);
  EXPECT_EQ(p.at("read-files").commands_allow.size(), 11u);
  EXPECT_EQ(p.at("read-dirs").commands_allow.size(), 5u);

  // The bare "scope" permission carries no commands, no scopes and no platform limit.
  const auto& empty = p.at("scope");
  EXPECT_TRUE(empty.commands_allow.empty() && empty.commands_deny.empty() && !empty.scope_allow &&
              !empty.scope_deny && !empty.platforms);

  // Assumes the list is present and collects the "path" strings in their stored order.
  auto paths = [&](const std::optional<std::vector<Json>>& list) {
    V out;
    for (const auto& e : *list) out.push_back(e["path"]);
    return out;
  };
  EXPECT_EQ(paths(p.at("scope-appdata").scope_allow), (V{"$APPDATA", "$APPDATA/*"}));
  EXPECT_EQ(paths(p.at("scope-appdata-index").scope_allow), (V{"$APPDATA"}));
  EXPECT_EQ(paths(p.at("scope-appdata-recursive").scope_allow), (V{"$APPDATA", "$APPDATA/**"}));
  EXPECT_EQ(paths(p.at("scope-log").scope_allow), (V{"$LOG", "$LOG/*"}));
  EXPECT_EQ(paths(p.at("scope-app-index").scope_allow),
            (V{"$APPCONFIG", "$APPDATA", "$APPLOCALDATA", "$APPCACHE", "$APPLOG"}));
  EXPECT_EQ(paths(p.at("scope-app-recursive").scope_allow),
            (V{"$APPCONFIG", "$APPCONFIG/**", "$APPDATA", "$APPDATA/**", "$APPLOCALDATA",
               "$APPLOCALDATA/**", "$APPCACHE", "$APPCACHE/**", "$APPLOG", "$APPLOG/**"}));
  EXPECT_EQ(p.at("scope-app").scope_allow->size(), 10u);

  // The webview-data deny permissions are each limited to one platform; only the first of the nine
  // Linux entries is fixed here.
  const auto& linux_data = p.at("deny-webview-data-linux");
  EXPECT_EQ(linux_data.platforms, std::vector{acl::Platform::Linux});
  EXPECT_EQ(linux_data.scope_deny->size(), 9u);
  EXPECT_EQ(paths(linux_data.scope_deny).front(), "$APPLOCALDATA/CacheStorage/**");
  const auto& windows_data = p.at("deny-webview-data-windows");
  EXPECT_EQ(windows_data.platforms, std::vector{acl::Platform::Windows});
  EXPECT_EQ(paths(windows_data.scope_deny), (V{"$APPLOCALDATA/EBWebView/**"}));
}

TEST(AclManifests, FileSystemPermissionSets) {
  const auto& m = manifest("fs");
  using V = std::vector<std::string>;
  // Every set has its key as identifier, an empty description and at least two members, and each
  // member names a permission of fs.
  for (const auto& [id, set] : m.sets) {
    EXPECT_EQ(id, set.identifier);
    EXPECT_EQ(set.description, "");
    EXPECT_GE(set.members.size(), 2u) << id;
    for (const auto& member : set.members) {
      EXPECT_TRUE(m.permissions.contains(member)) << id << " names " << member;
    }
  }
  EXPECT_EQ(m.sets.at("allow-appdata-meta").members, (V{"read-meta", "scope-appdata-index"}));
  EXPECT_EQ(m.sets.at("allow-appdata-meta-recursive").members,
            (V{"read-meta", "scope-appdata-recursive"}));
  EXPECT_EQ(m.sets.at("allow-appdata-read").members, (V{"read-all", "scope-appdata"}));
  EXPECT_EQ(m.sets.at("allow-app-read").members, (V{"read-all", "scope-app"}));
  EXPECT_EQ(m.sets.at("allow-home-write-recursive").members,
            (V{"write-all", "scope-home-recursive"}));
  EXPECT_EQ(m.sets.at("allow-log-write").members, (V{"write-all", "scope-log"}));
  EXPECT_EQ(m.sets.at("create-app-specific-dirs").members, (V{"allow-mkdir", "scope-app-index"}));
  EXPECT_EQ(
      m.sets.at("read-app-specific-dirs-recursive").members,
      (V{"allow-read-dir", "allow-read-file", "allow-read-text-file", "allow-read-text-file-lines",
         "allow-read-text-file-lines-next", "allow-exists", "scope-app-recursive"}));
  EXPECT_EQ(m.sets.at("deny-default").members,
            (V{"deny-webview-data-linux", "deny-webview-data-windows"}));
  // Unlike the other manifests, fs's default set names sets rather than permissions, as the next
  // line checks.
  EXPECT_EQ(m.default_set->members,
            (V{"create-app-specific-dirs", "read-app-specific-dirs-recursive", "deny-default"}));
  for (const auto& member : m.default_set->members) EXPECT_TRUE(m.sets.contains(member));
  // The sets map iterates in key order, so its first and last keys are fixed here.
  EXPECT_EQ(m.sets.begin()->first, "allow-app-meta");
  EXPECT_EQ(m.sets.rbegin()->first, "read-app-specific-dirs-recursive");
}
}  // namespace
}  // namespace dn::config

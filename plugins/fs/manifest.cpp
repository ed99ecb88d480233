// The file-system plugin's manifest: command permissions, group permissions,
// path permissions per base folder and the permission sets over them. The
// command permissions are made from the plugin's command table.
#include <algorithm>
#include <array>
#include <cctype>
#include <initializer_list>
#include <span>

#include "framework/acl/manifest_rules.hpp"
#include "plugins/fs/fs_plugin.hpp"

namespace dn::plugins::fs {
using acl::allow_identifier;
using acl::command_permission;
using acl::deny_identifier;
using acl::permission_set;
namespace {
// The base-folder variables of the path permissions; the folder word is the
// variable in lower case without its "$". $LOG names no base folder but is
// carried all the same.
constexpr std::array<std::string_view, 24> kVariables = {
    "$APPCACHE", "$APPCONFIG", "$APPDATA", "$APPLOCALDATA", "$APPLOG",   "$AUDIO",
    "$CACHE",    "$CONFIG",    "$DATA",    "$DESKTOP",      "$DOCUMENT", "$DOWNLOAD",
    "$EXE",      "$FONT",      "$HOME",    "$LOCALDATA",    "$LOG",      "$PICTURE",
    "$PUBLIC",   "$RESOURCE",  "$RUNTIME", "$TEMP",         "$TEMPLATE", "$VIDEO"};

// The five application folders in the order the `app` permissions take them.
constexpr std::array<std::string_view, 5> kAppVariables = {"$APPCONFIG", "$APPDATA",
                                                           "$APPLOCALDATA", "$APPCACHE", "$APPLOG"};

std::vector<std::string> strings(std::initializer_list<std::string_view> names) {
  return {names.begin(), names.end()};
}

// Drops the first character, the "$", and lowercases the rest, so "$APPLOCALDATA" gives
// "applocaldata". The variable must not be empty, as substr(1) would throw; every entry of
// kVariables has at least two characters.
std::string folder_word(std::string_view variable) {
  std::string word;
  for (char c : variable.substr(1))
    word += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return word;
}

// The allow list is engaged even when `allow` is empty, and each pattern becomes one path entry in
// the given order.
acl::Permission path_permission(std::string identifier, const std::vector<std::string>& allow) {
  acl::Permission p;
  p.identifier = std::move(identifier);
  p.scope_allow.emplace();
  for (const auto& pattern : allow) p.scope_allow->push_back(acl::path_entry(pattern));
  return p;
}

// A deny-only permission that holds on the one platform given, with no allow list.
acl::Permission deny_paths(std::string identifier, acl::Platform platform,
                           const std::vector<std::string>& deny) {
  acl::Permission p;
  p.identifier = std::move(identifier);
  p.platforms = std::vector{platform};
  p.scope_deny.emplace();
  for (const auto& pattern : deny) p.scope_deny->push_back(acl::path_entry(pattern));
  return p;
}

// The three path permissions of a folder word over its variables: the
// folders and what lies directly in them, the folders alone, the folders and
// everything below them.
void add_path_permissions(std::vector<acl::Permission>& out, std::string_view word,
                          std::span<const std::string_view> variables) {
  std::vector<std::string> plain, index, recursive;
  for (std::string_view v : variables) {
    std::string var(v);
    plain.insert(plain.end(), {var, var + "/*"});
    index.push_back(var);
    recursive.insert(recursive.end(), {var, var + "/**"});
  }
  std::string base = "scope-" + std::string(word);
  out.push_back(path_permission(base, plain));
  out.push_back(path_permission(base + "-index", index));
  out.push_back(path_permission(base + "-recursive", recursive));
}

std::vector<acl::Permission> fs_permissions() {
  std::vector<acl::Permission> out;
  // Every command in the table gets a pair, an allow and a deny permission. The sets at the end
  // name some of these by identifier, so those names must match what allow_identifier makes of the
  // command names.
  for (const acl::CommandLine& line : command_lines()) {
    const std::string& command = line.name;
    std::vector<std::string> allowed{command};
    // Reading lines runs as two commands, so allowing the first also allows the call that fetches
    // the next lines.
    if (command == "read_text_file_lines")
      allowed = {"read_text_file_lines", "read_text_file_lines_next"};
    // Allowing write_file also allows open and write.
    if (command == "write_file") allowed = {"write_file", "open", "write"};
    out.push_back(command_permission(allow_identifier(command), std::move(allowed)));
    // The deny permission allows nothing and lists only its own command as denied.
    out.push_back(command_permission(deny_identifier(command), {}, {command}));
  }

  // Group permissions list commands by their table names; the sets below pair them with a scope
  // permission, so a group alone grants no paths.
  out.push_back(command_permission(
      "read-all", strings({"read_dir", "read_file", "read", "open", "read_text_file",
                           "read_text_file_lines", "read_text_file_lines_next", "seek", "stat",
                           "lstat", "fstat", "exists", "watch", "unwatch"})));
  out.push_back(
      command_permission("read-dirs", strings({"read_dir", "stat", "lstat", "fstat", "exists"})));
  out.push_back(command_permission(
      "read-files",
      strings({"read_file", "read", "open", "read_text_file", "read_text_file_lines",
               "read_text_file_lines_next", "seek", "stat", "lstat", "fstat", "exists"})));
  out.push_back(command_permission(
      "read-meta", strings({"read_dir", "stat", "lstat", "fstat", "exists", "size"})));
  out.push_back(command_permission(
      "write-all", strings({"mkdir", "create", "copy_file", "remove", "rename", "truncate",
                            "ftruncate", "write", "write_file", "write_text_file"})));
  out.push_back(command_permission(
      "write-files", strings({"create", "copy_file", "remove", "rename", "truncate", "ftruncate",
                              "write", "write_file", "write_text_file"})));

  // A permission with no commands, carrying neither allow nor deny entries.
  out.push_back(command_permission("scope", {}));
  // A one-element span gives each base folder its own three path permissions, 72 in all; "app"
  // then covers the five application folders together.
  for (std::string_view variable : kVariables)
    add_path_permissions(out, folder_word(variable), {&variable, 1});
  add_path_permissions(out, "app", kAppVariables);

  // Each platform's webview storage is denied on that platform only; both are joined in
  // deny-default below.
  out.push_back(deny_paths(
      "deny-webview-data-linux", acl::Platform::Linux,
      {"$APPLOCALDATA/CacheStorage/**", "$APPLOCALDATA/cookies",
       "$APPLOCALDATA/hsts-storage.sqlite", "$APPLOCALDATA/serviceworkers/**",
       "$APPLOCALDATA/WebKitCache/**", "$APPLOCALDATA/databases/**",
       "$APPLOCALDATA/localstorage/**", "$APPLOCALDATA/mediakeys/**", "$APPLOCALDATA/storage/**"}));
  out.push_back(deny_paths("deny-webview-data-windows", acl::Platform::Windows,
                           {"$APPLOCALDATA/EBWebView/**"}));
  return out;
}

std::vector<acl::PermissionSet> fs_sets() {
  std::vector<acl::PermissionSet> out;
  // "app" plus the 24 folder words, each giving six sets, so 150 sets come from this loop.
  std::vector<std::string> words{"app"};
  for (std::string_view variable : kVariables) words.push_back(folder_word(variable));
  for (const auto& w : words) {
    std::string allow = "allow-" + w, scope = "scope-" + w;
    // The meta sets use the -index scope, the folder itself with no entries in it, while read and
    // write use the plain or recursive scope.
    out.push_back(permission_set(allow + "-meta", {"read-meta", scope + "-index"}));
    out.push_back(permission_set(allow + "-meta-recursive", {"read-meta", scope + "-recursive"}));
    out.push_back(permission_set(allow + "-read", {"read-all", scope}));
    out.push_back(permission_set(allow + "-read-recursive", {"read-all", scope + "-recursive"}));
    out.push_back(permission_set(allow + "-write", {"write-all", scope}));
    out.push_back(permission_set(allow + "-write-recursive", {"write-all", scope + "-recursive"}));
  }
  // The application folders can be created, but only themselves, through the index scope, since
  // mkdir needs no entries inside them.
  out.push_back(permission_set("create-app-specific-dirs", {"allow-mkdir", "scope-app-index"}));
  // Read access to everything below the application folders, limited to the listing, reading and
  // existence commands; write commands are not included.
  out.push_back(permission_set(
      "read-app-specific-dirs-recursive",
      {"allow-read-dir", "allow-read-file", "allow-read-text-file", "allow-read-text-file-lines",
       "allow-read-text-file-lines-next", "allow-exists", "scope-app-recursive"}));
  out.push_back(
      permission_set("deny-default", {"deny-webview-data-linux", "deny-webview-data-windows"}));
  return out;
}

// Inserts in byte order of the identifiers, the order the manifest lists them.
template <typename Map, typename Item>
void insert_in_order(Map& map, std::vector<Item> items) {
  // The items are sorted by identifier before they are inserted into the map.
  std::ranges::sort(items, {}, &Item::identifier);
  for (auto& item : items) map.emplace(item.identifier, std::move(item));
}
}  // namespace

acl::Manifest manifest() {
  acl::Manifest m;
  // The default set builds only on the sets made in fs_sets, so its three names must match those
  // identifiers exactly.
  m.default_set = permission_set(
      "default", {"create-app-specific-dirs", "read-app-specific-dirs-recursive", "deny-default"});
  insert_in_order(m.permissions, fs_permissions());
  insert_in_order(m.sets, fs_sets());
  return m;
}
}  // namespace dn::plugins::fs

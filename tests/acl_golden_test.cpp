// The whole permission model as it is compiled in, written out field by
// field and compared with the file of record: a change to any manifest,
// permission, set, grant or scope shows here. When a change is meant,
// DN_WRITE_GOLDEN=1 writes the file anew.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "config/permissions.hpp"

namespace dn::acl {
namespace {
// The fixture path is built from DN_SOURCE_DIR at compile time, so the test finds the same file
// whatever the working folder is, and compares it byte for byte.
constexpr const char* kGolden = DN_SOURCE_DIR "/tests/fixtures/permission_tables.json";

// An empty optional becomes JSON null and a present one becomes its value, so an absent field and
// an empty list stay distinct in the recorded text.
Json optional_json(const auto& value) { return value ? Json(*value) : Json(); }

Json platforms(const std::optional<std::vector<Platform>>& list) {
  if (!list) return Json();
  Json out = Json::array();
  // Platforms are written as the enum's integer values, so reordering the Platform enumerators
  // changes the recorded text even when no permission changes.
  for (Platform p : *list) out.push_back(static_cast<int>(p));
  return out;
}

Json set_json(const PermissionSet& set) {
  return {
      {"identifier", set.identifier}, {"description", set.description}, {"members", set.members}};
}

Json manifest_json(const Manifest& m) {
  Json permissions = Json::array(), sets = Json::array();
  for (const auto& [id, p] : m.permissions) {
    permissions.push_back({{"key", id},
                           {"identifier", p.identifier},
                           {"description", optional_json(p.description)},
                           {"allow", p.commands_allow},
                           {"deny", p.commands_deny},
                           {"scope_allow", optional_json(p.scope_allow)},
                           {"scope_deny", optional_json(p.scope_deny)},
                           {"platforms", platforms(p.platforms)},
                           {"version", optional_json(p.version)}});
  }
  for (const auto& [id, s] : m.sets) sets.push_back({{"key", id}, {"set", set_json(s)}});
  return {{"default", m.default_set ? set_json(*m.default_set) : Json()},
          {"permissions", permissions},
          {"sets", sets},
          {"global_scope_schema", optional_json(m.global_scope_schema)}};
}

// Grants are written in the order the table holds them, with window and web-view patterns through
// text(); a local grant has a null "remote", so a reordering of grants under a key also shows.
Json command_table_json(const CommandTable& table) {
  Json out = Json::array();
  for (const auto& [key, grants] : table) {
    Json list = Json::array();
    for (const Grant& g : grants) {
      Json windows = Json::array(), webviews = Json::array();
      for (const auto& w : g.windows) windows.push_back(w.text());
      for (const auto& w : g.webviews) webviews.push_back(w.text());
      list.push_back({{"scope", optional_json(g.scope)},
                      {"windows", windows},
                      {"webviews", webviews},
                      {"remote", g.remote ? Json(g.remote->text()) : Json()}});
    }
    out.push_back({{"key", key}, {"grants", list}});
  }
  return out;
}

Json scope_json(const Scope& s) { return {{"allow", s.allow}, {"deny", s.deny}}; }

std::string tables_text() {
  const auto authority = config::make_permission_authority("https://app.dunmar.io");
  const Tables& t = authority->tables();
  // Each map is written as an array of key/value objects in the map's own iteration order, so the
  // text is stable between runs only as long as that order is.
  Json manifests = Json::array(), command_scopes = Json::array(), global_scopes = Json::array();
  for (const auto& [key, m] : t.manifests)
    manifests.push_back({{"key", key}, {"manifest", manifest_json(m)}});
  for (const auto& [id, s] : t.command_scopes)
    command_scopes.push_back({{"id", id}, {"scope", scope_json(s)}});
  for (const auto& [key, s] : t.global_scopes)
    global_scopes.push_back({{"key", key}, {"scope", scope_json(s)}});
  Json all = {{"manifests", manifests},
              {"granted", command_table_json(t.granted)},
              {"refused", command_table_json(t.refused)},
              {"command_scopes", command_scopes},
              {"global_scopes", global_scopes}};
  // dump(1) indents each level by one space; the final line feed is part of the text the file must
  // match exactly.
  return all.dump(1) + "\n";
}

TEST(AclGolden, TheCompiledTablesAreTheTablesOfRecord) {
  const std::string now = tables_text();
  // With DN_WRITE_GOLDEN set to any value, even "0" or empty, the file is rewritten from the
  // current tables before it is read back, so the comparison then matches.
  if (std::getenv("DN_WRITE_GOLDEN")) std::ofstream(kGolden, std::ios::binary) << now;
  std::ifstream in(kGolden, std::ios::binary);
  ASSERT_TRUE(in) << kGolden;
  std::stringstream recorded;
  recorded << in.rdbuf();
  // Comparing with == inside EXPECT_TRUE makes a failure print only the fixture path, not both
  // texts.
  EXPECT_TRUE(recorded.str() == now) << "the permission tables differ from " << kGolden;
}
}  // namespace
}  // namespace dn::acl

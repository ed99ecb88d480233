// The `path` group: folders of the path resolver and lexical path operations.
#include <fmt/format.h>

#include <filesystem>

#include "framework/app/args.hpp"
#include "framework/base/paths.hpp"
#include "framework/core/command_table.hpp"
#include "framework/core/core.hpp"

namespace dn::embedded {
extern const std::string_view core_script_path;
}

namespace dn::core {
namespace {
namespace fs = std::filesystem;

std::string without_trailing_separators(std::string text) {
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  return text;
}

std::string normalized(const fs::path& p) {
  // For example, "a/./b/../c/" normalizes to "a/c/" and then becomes "a/c"; an empty input gives
  // ".".
  std::string out = without_trailing_separators(p.lexically_normal().string());
  return out.empty() ? "." : out;
}

fs::path joined(fs::path base, const std::vector<std::string>& parts) {
  // `/=` replaces the path when a part is absolute, so ["a","/b","c"] gives "/b/c".
  for (const auto& part : parts) base /= part;
  return base;
}

Answer resolve_directory(Invoke& inv) {
  DN_TRY(number, args::required<std::uint32_t>(inv, "directory"));
  DN_TRY(sub, args::optional<std::string>(inv, "path"));
  auto dir = base_directory_from_number(number);
  if (!dir) {
    // An unknown directory number is rejected together with the list of valid choices.
    return std::unexpected(args::rejection(
        inv, "directory", args::invalid_value(Json(number), base_directory_choices())));
  }
  auto base = inv.app.path().resolve(*dir);
  if (!base) return std::unexpected(base.error());
  fs::path out = *base;
  // An empty or missing sub-path returns the resolved folder unchanged.
  if (sub && !sub->empty()) out /= *sub;
  return Json(out.string());
}
}  // namespace

std::shared_ptr<Plugin> make_path_plugin() {
  GroupCommands c;
  c["resolve_directory"] = resolve_directory;
  c["resolve"] = [](Invoke& inv) -> Answer {
    DN_TRY(paths, args::required<std::vector<std::string>>(inv, "paths"));
    std::error_code ec;
    // Relative parts resolve against the process's working directory; if that cannot be read, the
    // system error message is returned.
    fs::path cwd = fs::current_path(ec);
    if (ec) return std::unexpected(ec.message());
    return Json(normalized(joined(cwd, paths)));
  };
  c["normalize"] = [](Invoke& inv) -> Answer {
    DN_TRY(path, args::required<std::string>(inv, "path"));
    return Json(normalized(path));
  };
  c["join"] = [](Invoke& inv) -> Answer {
    DN_TRY(paths, args::required<std::vector<std::string>>(inv, "paths"));
    // Starts from an empty path, so ["a","b"] gives "a/b" and an empty list gives ".".
    return Json(normalized(joined({}, paths)));
  };
  c["dirname"] = [](Invoke& inv) -> Answer {
    DN_TRY(path, args::required<std::string>(inv, "path"));
    fs::path p = without_trailing_separators(path);
    // "/" has no relative part and "file" has no parent, so both fail; "a/b/" gives "a".
    if (!p.has_relative_path() || p.parent_path().empty()) {
      return std::unexpected(std::string("Couldn't get the parent directory"));
    }
    return Json(p.parent_path().string());
  };
  c["extname"] = [](Invoke& inv) -> Answer {
    DN_TRY(path, args::required<std::string>(inv, "path"));
    std::string ext = fs::path(without_trailing_separators(path)).extension().string();
    // Rejects a missing extension, or a lone "." as in "file."; "a.tar.gz" gives "gz".
    if (ext.size() < 2)
      return std::unexpected(std::string("Couldn't get the extension of the file"));
    return Json(ext.substr(1));
  };
  c["basename"] = [](Invoke& inv) -> Answer {
    DN_TRY(path, args::required<std::string>(inv, "path"));
    DN_TRY(ext, args::optional<std::string>(inv, "ext"));
    fs::path p = without_trailing_separators(path);
    // A root-only path such as "/" has no relative part, so it gets an empty name and fails.
    std::string name = p.has_relative_path() ? p.filename().string() : std::string();
    if (name.empty() || name == "..")
      return std::unexpected(std::string("Couldn't get the basename"));
    if (ext && !ext->empty()) {
      std::string suffix = ext->front() == '.' ? *ext : "." + *ext;
      // The suffix is stripped only when a name remains, so "b.txt" with ext "txt" gives "b",
      // while ".txt" itself stays as it is.
      if (name.size() > suffix.size() && name.ends_with(suffix))
        name.resize(name.size() - suffix.size());
    }
    return Json(name);
  };
  c["is_absolute"] = [](Invoke& inv) -> Answer {
    DN_TRY(path, args::required<std::string>(inv, "path"));
    return Json(fs::path(path).is_absolute());
  };
  return std::make_shared<TablePlugin>("path", std::move(c),
                                       std::string(embedded::core_script_path));
}
}  // namespace dn::core

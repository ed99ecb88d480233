/*
 * Maps each base directory to a path, turns directory numbers and "$NAME" variables into
 * BaseDirectory values, and finds the home, temporary and resource folders. Numbers 1 to 23 index
 * kVariables at the number minus one, so the table's order must follow the enum's numbering.
 * PathResolver::resolve lays folders out under the home folder and appends identifier_ for the
 * per-application ones. It reports folders it cannot place as a NotFound error.
 */
#include "framework/base/paths.hpp"

#include <pwd.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <vector>

#include "framework/base/error.hpp"

namespace dn {
// Drops empty and "." components and keeps a leading "/"; ".." is kept unresolved. "/a//./b/"
// becomes "/a/b", "./x" becomes "x", and "." becomes an empty path.
std::filesystem::path normalise(const std::filesystem::path& path) {
  const std::string& text = path.native();
  std::string out;
  if (!text.empty() && text[0] == '/') out = "/";
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t j = text.find('/', i);
    if (j == std::string::npos) j = text.size();
    std::string_view part(text.data() + i, j - i);
    if (!part.empty() && part != ".") {
      if (!out.empty() && out.back() != '/') out += '/';
      out += part;
    }
    i = j + 1;
  }
  return out;
}

namespace {
// Entry i is the variable of BaseDirectory i + 1, so "$AUDIO" is 1 and "$TEMPLATE" is 23.
constexpr std::array<std::string_view, 23> kVariables = {
    "$AUDIO",     "$CACHE",   "$CONFIG",       "$DATA",     "$LOCALDATA", "$DOCUMENT",
    "$DOWNLOAD",  "$PICTURE", "$PUBLIC",       "$VIDEO",    "$RESOURCE",  "$TEMP",
    "$APPCONFIG", "$APPDATA", "$APPLOCALDATA", "$APPCACHE", "$APPLOG",    "$DESKTOP",
    "$EXE",       "$FONT",    "$HOME",         "$RUNTIME",  "$TEMPLATE"};

std::expected<std::filesystem::path, Error> unknown() {
  return std::unexpected(Error(ErrorKind::NotFound, std::string(kUnknownPath)));
}

std::expected<std::filesystem::path, Error> under_home(std::string_view rest) {
  auto home = home_dir();
  if (!home) return unknown();
  // With no rest the home folder itself comes back, without a trailing separator.
  return rest.empty() ? *home : *home / rest;
}

std::expected<std::filesystem::path, Error> resource_dir() {
  std::error_code ec;
  // The executable's path comes from the /proc/self/exe link; any failure to read it becomes the
  // unknown-path error.
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return unknown();
  auto dir = resource_dir_of(exe);
  if (dir.empty()) return unknown();
  return dir;
}

std::filesystem::path temp_dir() {
  const char* tmp = std::getenv("TMPDIR");
  // An empty TMPDIR counts as unset, so this folder always resolves.
  if (tmp && *tmp) return tmp;
  return "/tmp";
}
}  // namespace

std::string base_directory_choices() {
  std::string out = "one of: ";
  // Gives "one of: 1, 2, 3" and so on up to 23.
  for (int n = 1; n <= 23; ++n) out += fmt::format("{}{}", n == 1 ? "" : ", ", n);
  return out;
}

std::optional<BaseDirectory> base_directory_from_number(std::int64_t n) {
  if (n < 1 || n > 23) return std::nullopt;
  return static_cast<BaseDirectory>(n);
}

std::optional<BaseDirectory> base_directory_from_variable(std::string_view variable) {
  for (std::size_t i = 0; i < kVariables.size(); ++i) {
    if (kVariables[i] == variable) return static_cast<BaseDirectory>(i + 1);
  }
  return std::nullopt;
}

std::string_view base_directory_variable(BaseDirectory dir) {
  // Expects a value from 1 to 23, as base_directory_from_number and base_directory_from_variable
  // return.
  return kVariables[static_cast<std::size_t>(dir) - 1];
}

std::filesystem::path resource_dir_of(const std::filesystem::path& executable) {
  namespace stdfs = std::filesystem;
  std::error_code ec;
  const stdfs::path bundle = executable.parent_path() / ".." / "Resources";
  const stdfs::path installed = executable.parent_path() / ".." / "share" / "dunmar";
  // The bundle's Resources folder wins whenever it exists. The installed share folder is chosen
  // only when the bundle one is missing and the share folder exists. When neither exists the
  // bundle path is the one made canonical.
  const bool use_installed = !stdfs::is_directory(bundle, ec) && stdfs::is_directory(installed, ec);
  auto dir = stdfs::weakly_canonical(use_installed ? installed : bundle, ec);
  // An empty path signals failure; resource_dir turns it into the unknown-path error.
  return ec ? stdfs::path() : dir;
}

std::optional<std::filesystem::path> home_dir() {
  const char* env = std::getenv("HOME");
  if (env && *env) return std::filesystem::path(env);
  // sysconf may give -1 when there is no limit, and 16384 bytes is used then. A failed lookup or
  // an empty home entry gives no path.
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buf(size > 0 ? static_cast<std::size_t>(size) : 16384);
  passwd pw{};
  passwd* result = nullptr;
  if (getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &result) == 0 && result && result->pw_dir &&
      *result->pw_dir) {
    return std::filesystem::path(result->pw_dir);
  }
  return std::nullopt;
}

std::expected<std::filesystem::path, Error> PathResolver::resolve(BaseDirectory dir) const {
  // The layout is a Library tree relative to home. Config, Data and LocalData share one folder, as
  // do the three per-application ones.
  const std::string appsupport = "Library/Application Support";
  switch (dir) {
    case BaseDirectory::Audio:
      return under_home("Music");
    case BaseDirectory::Cache:
      return under_home("Library/Caches");
    case BaseDirectory::Config:
    case BaseDirectory::Data:
    case BaseDirectory::LocalData:
      return under_home(appsupport);
    case BaseDirectory::Document:
      return under_home("Documents");
    case BaseDirectory::Download:
      return under_home("Downloads");
    case BaseDirectory::Picture:
      return under_home("Pictures");
    case BaseDirectory::Public:
      return under_home("Public");
    case BaseDirectory::Video:
      return under_home("Movies");
    case BaseDirectory::Resource:
      return resource_dir();
    case BaseDirectory::Temp:
      return temp_dir();
    case BaseDirectory::AppConfig:
    case BaseDirectory::AppData:
    case BaseDirectory::AppLocalData:
      return under_home(appsupport + "/" + identifier_);
    case BaseDirectory::AppCache:
      return under_home("Library/Caches/" + identifier_);
    case BaseDirectory::AppLog:
      return under_home("Library/Logs/" + identifier_);
    case BaseDirectory::Desktop:
      return under_home("Desktop");
    case BaseDirectory::Font:
      return under_home("Library/Fonts");
    case BaseDirectory::Home:
      return under_home("");
    case BaseDirectory::Executable:
    // These three have no location here and always fail with NotFound.
    case BaseDirectory::Runtime:
    case BaseDirectory::Template:
      return unknown();
  }
  // Reached only for a value outside the named enumerators.
  return unknown();
}
}  // namespace dn

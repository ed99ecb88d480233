#pragma once
// The path resolver: the home folder and the 23 base folders, laid out as the
// program expects them on every platform (home/Library/Application Support
// and so on), so that data lands in the same places everywhere.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "framework/base/error.hpp"

namespace dn {
inline constexpr std::string_view kUnknownPath = "unknown path";

// Drops "." components and repeated or trailing separators; keeps "..".
std::filesystem::path normalise(const std::filesystem::path& path);

enum class BaseDirectory : std::uint8_t {
  Audio = 1,
  Cache,
  Config,
  Data,
  LocalData,
  Document,
  Download,
  Picture,
  Public,
  Video,
  Resource,
  Temp,
  AppConfig,
  AppData,
  AppLocalData,
  AppCache,
  AppLog,
  Desktop,
  Executable,
  Font,
  Home,
  Runtime,
  Template,
};

// The number's folder kind, or none outside 1..23.
std::optional<BaseDirectory> base_directory_from_number(std::int64_t n);
// What a folder number may be, as refusals name it: "one of: 1, 2, ..., 23".
std::string base_directory_choices();
// "$APPDATA" and the like, spelled exactly; none for any other text.
std::optional<BaseDirectory> base_directory_from_variable(std::string_view variable);
std::string_view base_directory_variable(BaseDirectory dir);

// HOME when set and not empty, else the user database's entry for the real
// user id when not empty, else none.
std::optional<std::filesystem::path> home_dir();

// The resource folder of the program at executable, in canonical form: the
// bundle's "../Resources" beside the executable's folder, or, where that
// folder is missing and the program is installed under a prefix,
// "<prefix>/share/dunmar". Empty when the path cannot be made canonical.
std::filesystem::path resource_dir_of(const std::filesystem::path& executable);

class PathResolver {
 public:
  explicit PathResolver(std::string identifier) : identifier_(std::move(identifier)) {}
  // The folder, or "unknown path" when it has no value.
  std::expected<std::filesystem::path, Error> resolve(BaseDirectory dir) const;
  std::expected<std::filesystem::path, Error> app_data_dir() const {
    return resolve(BaseDirectory::AppData);
  }

 private:
  std::string identifier_;
};
}  // namespace dn

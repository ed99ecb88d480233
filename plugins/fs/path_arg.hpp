#pragma once
// How the file commands read a path argument and place it under a base folder.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "framework/base/error.hpp"
#include "framework/base/paths.hpp"

namespace dn::plugins::fs {
inline constexpr std::string_view kNotAPathUrl = "URL is not a valid path";
inline constexpr std::string_view kTraversal =
    "illegal path: cannot traverse directory, rewrite the path without the use of `../`";

// A path argument: the text of an absolute URL (scheme of two characters or
// more) names its percent-decoded path; other text is a plain path, refused
// when a component is "..". Refusals: Unsupported kNotAPathUrl for a URL
// that names no local path, Refused kTraversal for the "..".
std::expected<std::filesystem::path, Error> read_path(std::string_view text);

// The path under the base folder: unchanged without one; a relative path
// appended, an absolute one in its place. Under the resource folder every
// component stays inside it ("/" becomes "_root_", ".." "_up_").
std::expected<std::filesystem::path, Error> place_under(const std::filesystem::path& path,
                                                        std::optional<BaseDirectory> base,
                                                        const PathResolver& resolver);
}  // namespace dn::plugins::fs

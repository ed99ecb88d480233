/*
 * Turns a command's path argument into a file-system path and places it under a base folder.
 * read_path takes an absolute URL with a local path by its decoded path; any other text is a plain
 * path, refused when split_slash finds a ".." part. place_under then joins the result to the
 * resolver's folder for the base.
 */
#include "plugins/fs/path_arg.hpp"

#include <vector>

#include "framework/base/error.hpp"
#include "framework/base/file_url.hpp"
#include "framework/base/percent.hpp"

namespace dn::plugins::fs {
namespace stdfs = std::filesystem;

namespace {
// Empty parts are kept: "a//b/" gives "a", "", "b", "". The views point into the text, so they
// must not outlive it.
std::vector<std::string_view> split_slash(std::string_view text) {
  std::vector<std::string_view> parts;
  std::size_t i = 0;
  while (true) {
    std::size_t j = text.find('/', i);
    if (j == std::string_view::npos) {
      parts.push_back(text.substr(i));
      return parts;
    }
    parts.push_back(text.substr(i, j - i));
    i = j + 1;
  }
}

std::unexpected<Error> not_a_path_url() {
  return std::unexpected(Error(ErrorKind::Unsupported, std::string(kNotAPathUrl)));
}
}  // namespace

std::expected<stdfs::path, Error> read_path(std::string_view text) {
  // Text that the URL Standard reads as an absolute URL, whatever its
  // scheme; other text, "C:/x" among it, is a plain path.
  if (auto url = parse_url_parts(text); url && url->scheme.size() > 1) {
    // No host, an empty host or "localhost" counts as local; any other host is refused.
    const bool local = !url->host || url->host->empty() || *url->host == "localhost";
    if (url->opaque_path || !url->path.starts_with('/') || !local) return not_a_path_url();
    // Its dot segments are resolved; each segment is percent-decoded.
    return stdfs::path(percent_decode(url->path));
  }
  for (std::string_view part : split_slash(text)) {
    if (part == "..") return std::unexpected(Error(ErrorKind::Refused, std::string(kTraversal)));
  }
  return stdfs::path(std::string(text));
}

std::expected<stdfs::path, Error> place_under(const stdfs::path& path,
                                              std::optional<BaseDirectory> base,
                                              const PathResolver& resolver) {
  if (!base) return path;
  auto folder = resolver.resolve(*base);
  if (!folder) return std::unexpected(folder.error());
  if (*base != BaseDirectory::Resource) {
    if (path.is_absolute()) return path;
    return stdfs::path(folder->native() + "/" + path.native());
  }
  stdfs::path out = *folder;
  // Iterating yields "/" for the root, so "/a/../b" under folder R becomes R/_root_/a/_up_/b.
  for (const stdfs::path& part : path) {
    if (part == "/") {
      out /= "_root_";
    } else if (part == "..") {
      out /= "_up_";
    } else if (!part.empty()) {
      out /= part;
    }
  }
  return out;
}
}  // namespace dn::plugins::fs

#include "plugins/fs/path_arg.hpp"

#include <vector>

#include "framework/base/error.hpp"
#include "framework/base/file_url.hpp"
#include "framework/base/percent.hpp"
#include "framework/base/url.hpp"

namespace dn::plugins::fs {
namespace stdfs = std::filesystem;

namespace {
bool ascii_iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x += 'a' - 'A';
    if (y >= 'A' && y <= 'Z') y += 'a' - 'A';
    if (x != y) return false;
  }
  return true;
}

bool single_dot(std::string_view s) { return s == "." || ascii_iequals(s, "%2e"); }
bool double_dot(std::string_view s) {
  return s == ".." || ascii_iequals(s, ".%2e") || ascii_iequals(s, "%2e.") ||
         ascii_iequals(s, "%2e%2e");
}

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

// The URL's path as a file path: its dot segments resolved as the URL
// Standard does, then each segment percent-decoded behind a "/".
stdfs::path url_path(std::string_view encoded) {
  std::vector<std::string_view> out;
  auto parts = split_slash(encoded.substr(1));
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const bool last = i + 1 == parts.size();
    if (double_dot(parts[i])) {
      if (!out.empty()) out.pop_back();
      if (last) out.push_back("");
    } else if (single_dot(parts[i])) {
      if (last) out.push_back("");
    } else {
      out.push_back(parts[i]);
    }
  }
  std::string text;
  for (std::string_view segment : out) {
    text.push_back('/');
    text += percent_decode(segment);
  }
  if (text.empty()) text.push_back('/');
  return text;
}
}  // namespace

namespace {
std::unexpected<Error> not_a_path_url() {
  return std::unexpected(Error(ErrorKind::Unsupported, std::string(kNotAPathUrl)));
}
}  // namespace

std::expected<stdfs::path, Error> read_path(std::string_view text) {
  // File URLs as browsers read them; a text that fails as a file URL is not
  // an absolute URL and so a plain path.
  auto file = parse_file_url(text);
  if (file) {
    if (!file->host.empty()) return not_a_path_url();
    return url_path(file->path);
  }
  std::size_t colon = text.find(':');
  if (file.error().is(ErrorKind::Invalid)) colon = std::string_view::npos;
  if (colon != std::string_view::npos && colon > 1) {
    if (auto url = Url::parse(text)) {
      if (url->scheme().size() > 1) {
        const std::string& path = url->path();
        if (path.empty() || path[0] != '/' ||
            !(url->host().empty() || ascii_iequals(url->host(), "localhost"))) {
          return not_a_path_url();
        }
        return url_path(path);
      }
    }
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

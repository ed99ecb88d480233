/*
 * Serves the dialog plugin's `open` command. It reads the page's options, rejecting repeated keys,
 * wrong types and unknown mode values, and turns them into panel options. The worker thread then
 * blocks while the main thread shows the open panel, attached to a window chosen there. Each
 * picked path is granted to the file commands before the answer goes back: a string for a single
 * pick, an array for several, null for none.
 */
#include "plugins/dialog/open_panel.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <memory>
#include <string_view>

#include "framework/app/args.hpp"
#include "framework/app/main_thread.hpp"
#include "framework/app/path_grants.hpp"
#include "framework/base/error.hpp"
#include "framework/base/paths.hpp"

namespace dn::plugins::dialog {
namespace {
// The known values of pickerMode and fileAccessMode. They are checked but never passed to the
// panel.
constexpr std::array<std::string_view, 4> kPickerModes{"document", "media", "image", "video"};
constexpr std::array<std::string_view, 2> kFileAccessModes{"copy", "scoped"};
// The keys read from the options and from each filter; one given twice
// rejects the call.
const std::initializer_list<std::string_view> kOptionKeys{"title",
                                                          "filters",
                                                          "multiple",
                                                          "directory",
                                                          "defaultPath",
                                                          "recursive",
                                                          "canCreateDirectories",
                                                          "pickerMode",
                                                          "fileAccessMode"};
const std::initializer_list<std::string_view> kFilterKeys{"name", "extensions"};

// The error lists every variant in backticks, e.g. "unknown variant `x`, expected one of `copy`,
// `scoped`".
template <std::size_t N>
std::expected<void, Error> one_of(const std::string& text,
                                  const std::array<std::string_view, N>& variants) {
  if (std::find(variants.begin(), variants.end(), text) != variants.end()) return {};
  std::string list;
  for (std::string_view v : variants) list += fmt::format("{}`{}`", list.empty() ? "" : ", ", v);
  return std::unexpected(fmt::format("unknown variant `{}`, expected one of {}", text, list));
}

// A key's value when present; null counts as absent only where `null_absent`.
template <class T>
std::expected<std::optional<T>, Error> field(const Json& object, const char* key,
                                             bool null_absent) {
  // Without null_absent, a null value is handed to args::Value<T>::read like any other value.
  auto it = object.find(key);
  if (it == object.end() || (null_absent && it->is_null())) return std::optional<T>();
  auto value = args::Value<T>::read(*it);
  if (!value) return std::unexpected(std::move(value.error()));
  return std::optional<T>(std::move(*value));
}

// Both keys are required, and null does not count as absent for either. An empty extension list is
// accepted.
std::expected<FileFilter, Error> read_filter(const Json& v) {
  if (!v.is_object()) return std::unexpected(args::invalid_type(v, "a map"));
  FileFilter filter;
  auto name = field<std::string>(v, "name", false);
  if (!name) return std::unexpected(name.error());
  if (!*name) return std::unexpected(std::string("missing field `name`"));
  auto extensions = field<std::vector<std::string>>(v, "extensions", false);
  if (!extensions) return std::unexpected(extensions.error());
  if (!*extensions) return std::unexpected(std::string("missing field `extensions`"));
  filter.name = std::move(**name);
  filter.extensions = std::move(**extensions);
  return filter;
}

// Null counts as absent for title, defaultPath, canCreateDirectories, pickerMode and
// fileAccessMode only. Missing booleans default to false, except canCreateDirectories, which
// defaults to true.
std::expected<OpenOptions, Error> read_options_value(const Json& v) {
  if (!v.is_object()) return std::unexpected(args::invalid_type(v, "a map"));
  OpenOptions out;
  auto title = field<std::string>(v, "title", true);
  if (!title) return std::unexpected(title.error());
  out.title = std::move(*title);
  // An absent filters key means no filters. Any non-array value, null included, is rejected, and
  // the first bad element ends the read.
  if (auto it = v.find("filters"); it != v.end()) {
    if (!it->is_array()) return std::unexpected(args::invalid_type(*it, args::kSequence));
    for (const Json& item : *it) {
      auto filter = read_filter(item);
      if (!filter) return std::unexpected(filter.error());
      out.filters.push_back(std::move(*filter));
    }
  }
  auto multiple = field<bool>(v, "multiple", false);
  if (!multiple) return std::unexpected(multiple.error());
  out.multiple = multiple->value_or(false);
  auto directory = field<bool>(v, "directory", false);
  if (!directory) return std::unexpected(directory.error());
  out.directory = directory->value_or(false);
  auto default_path = field<std::string>(v, "defaultPath", true);
  if (!default_path) return std::unexpected(default_path.error());
  out.default_path = std::move(*default_path);
  auto recursive = field<bool>(v, "recursive", false);
  if (!recursive) return std::unexpected(recursive.error());
  out.recursive = recursive->value_or(false);
  auto create = field<bool>(v, "canCreateDirectories", true);
  if (!create) return std::unexpected(create.error());
  out.can_create_directories = create->value_or(true);
  // Accepted and without effect here, but only with a known value.
  auto picker = field<std::string>(v, "pickerMode", true);
  if (!picker) return std::unexpected(picker.error());
  if (*picker) {
    if (auto known = one_of(**picker, kPickerModes); !known) return std::unexpected(known.error());
  }
  auto access = field<std::string>(v, "fileAccessMode", true);
  if (!access) return std::unexpected(access.error());
  if (*access) {
    if (auto known = one_of(**access, kFileAccessModes); !known) {
      return std::unexpected(known.error());
    }
  }
  return out;
}

// The calling window; failing that `main`; failing that the first window.
std::string attach_to(Backend& backend, const std::string& caller) {
  auto labels = backend.window_labels();
  for (const std::string& wanted : {caller, std::string("main")}) {
    if (std::find(labels.begin(), labels.end(), wanted) != labels.end()) return wanted;
  }
  return labels.empty() ? std::string() : labels.front();
}
}  // namespace

// Repeated keys are looked for in the raw invocation before anything is parsed. The filter keys
// are checked only when the top-level keys have no repeat, so only the first repeat found is
// reported.
std::expected<OpenOptions, Error> read_open_options(const Invoke& invoke) {
  auto options = args::required<const Json*>(invoke, "options");
  if (!options) return std::unexpected(std::move(options.error()));
  auto twice = args::repeated_field(invoke, {"options"}, kOptionKeys);
  if (!twice) twice = args::repeated_field(invoke, {"options", "filters", "*"}, kFilterKeys);
  if (twice)
    return std::unexpected(args::rejection(invoke, "options", args::duplicate_field(*twice)));
  auto read = read_options_value(**options);
  // Errors from reading the value become a rejection of the `options` argument, carrying their
  // text.
  if (!read) return std::unexpected(args::rejection(invoke, "options", read.error().text));
  return read;
}

// An existing folder such as "/home/u" gives only a folder. A non-folder "/home/u/a.txt" gives
// folder "/home/u" and file "a.txt". A bare "a.txt" gives just the file. A path whose last name is
// empty or ".." is used whole as the folder.
StartingPlace starting_place(const std::string& default_path) {
  namespace stdfs = std::filesystem;
  StartingPlace out;
  stdfs::path path = normalise(stdfs::path(default_path));
  std::error_code ec;
  stdfs::path name = path.filename();
  if (stdfs::is_directory(path, ec)) {
    out.folder = path.string();
  } else if (!name.empty() && name != "..") {
    out.file_name = name.string();
    stdfs::path parent = path.parent_path();
    if (!parent.empty()) out.folder = parent.string();
  } else {
    out.folder = path.string();
  }
  // An empty folder text is dropped instead of being passed on as a folder.
  if (out.folder && out.folder->empty()) out.folder.reset();
  return out;
}

// All filters are merged into one extension list and their names are dropped. A folder pick gets
// no extensions at all.
OpenPanelOptions panel_options(const OpenOptions& options, const std::string& parent) {
  OpenPanelOptions panel;
  panel.parent = parent;
  panel.message = options.title;
  if (options.default_path) {
    StartingPlace place = starting_place(*options.default_path);
    panel.folder = std::move(place.folder);
    panel.file_name = std::move(place.file_name);
  }
  panel.folders = options.directory;
  panel.multiple = options.multiple;
  panel.can_create_folders = options.can_create_directories;
  if (!options.directory) {
    for (const FileFilter& filter : options.filters) {
      panel.extensions.insert(panel.extensions.end(), filter.extensions.begin(),
                              filter.extensions.end());
    }
  }
  return panel;
}

InvokeResponse open_command(const Invoke& invoke) {
  auto options = read_open_options(invoke);
  if (!options) return InvokeResponse::failure(options.error());
  OpenPanelOptions panel = panel_options(*options, invoke.window_label);

  using Picked = std::optional<std::vector<std::string>>;
  AppHandle app = invoke.app;
  // A panel that goes without an answer counts as cancelled.
  const Picked picked = ask_main_thread<Picked>(
      app, std::nullopt, [app, panel = std::move(panel)](Reply<Picked> reply) mutable {
        Backend& backend = app.backend();
        // The window list is read on the main thread, at the moment the panel is shown. The
        // calling window is used if it still exists.
        panel.parent = attach_to(backend, panel.parent);
        backend.show_open_panel(panel, [reply](Picked picked) { reply(std::move(picked)); });
      });
  // Both a cancel and an empty pick answer null, and nothing is granted.
  if (!picked || picked->empty()) return InvokeResponse::ok_value(Json());

  // Every pick is admitted by the file commands before the page hears of it.
  const PathGrantKind kind = !options->directory  ? PathGrantKind::File
                             : options->recursive ? PathGrantKind::FolderTree
                                                  : PathGrantKind::Folder;
  // A file pick grants files, a recursive folder pick grants the whole tree, and any other folder
  // pick grants the folder alone.
  for (const std::string& path : *picked) app.path_grants().grant(path, kind);
  // Without `multiple`, only the first path is returned, as a string.
  if (!options->multiple) return InvokeResponse::ok_value(Json(picked->front()));
  return InvokeResponse::ok_value(Json(*picked));
}
}  // namespace dn::plugins::dialog

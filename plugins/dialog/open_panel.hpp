#pragma once
// The `open` command of the dialog plugin: reads the page's panel options,
// shows the file-open panel on the main thread while the worker waits, adds
// every picked entry to the runtime file-system scope, then answers.
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "framework/app/backend.hpp"
#include "framework/app/invoke.hpp"
#include "framework/base/error.hpp"

namespace dn::plugins::dialog {
struct FileFilter {
  std::string name;
  std::vector<std::string> extensions;
};

struct OpenOptions {
  std::optional<std::string> title;
  std::vector<FileFilter> filters;
  bool multiple = false;
  bool directory = false;
  std::optional<std::string> default_path;
  bool recursive = false;
  bool can_create_directories = true;
};

// The `options` argument, or the invalid-arguments text.
std::expected<OpenOptions, Error> read_open_options(const Invoke& invoke);

// Where the panel starts for a `defaultPath`: the folder and the proposed name.
struct StartingPlace {
  std::optional<std::string> folder;
  std::optional<std::string> file_name;
};
StartingPlace starting_place(const std::string& default_path);

// The panel's settings for the options, attached to the window `parent`.
OpenPanelOptions panel_options(const OpenOptions& options, const std::string& parent);

// Serves one call and gives its answer; blocks the calling (worker) thread
// until the panel closes.
InvokeResponse open_command(const Invoke& invoke);
}  // namespace dn::plugins::dialog

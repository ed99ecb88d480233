#include "plugins/fs/fs_plugin.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <map>
#include <mutex>
#include <optional>

#include "framework/app/args.hpp"
#include "framework/app/command_table.hpp"
#include "framework/app/handle.hpp"
#include "framework/app/invoke.hpp"
#include "framework/app/path_grants.hpp"
#include "framework/base/error.hpp"
#include "framework/base/file_io.hpp"
#include "framework/base/os_error.hpp"
#include "framework/base/percent.hpp"
#include "framework/base/utf8.hpp"
#include "plugins/fs/listing.hpp"
#include "plugins/fs/no_link_open.hpp"
#include "plugins/fs/path_arg.hpp"
#include "plugins/fs/scope.hpp"
#include "plugins/fs/write_file.hpp"

namespace dn::embedded {
extern const std::string_view global_api_fs;
}

namespace dn::plugins::fs {
namespace stdfs = std::filesystem;

namespace {
constexpr std::string_view kPathExpected = "a string representing an file URL or a path";
// The largest file a read answers. The whole file is held in memory and
// sent to the page in one answer, so the limit keeps a huge file or a
// device that never ends from filling the memory: 256 MiB, far above any
// text the page works with.
constexpr std::uint64_t kMaxReadBytes = 256ull << 20;
constexpr std::string_view kNulInPath = "the path holds a NUL byte";

// Whether the last component is empty or ".", as in "a/" or "a/.".
bool asks_for_folder(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return false;
  const std::string_view last = path.substr(slash + 1);
  return last.empty() || last == ".";
}

struct Options {
  std::optional<BaseDirectory> base;
  std::optional<std::uint32_t> mode;
  bool recursive = false;
  bool append = false;
  bool create = true;
  bool create_new = false;
};

// The options record of a JSON call: each key optional, null as absent,
// unknown keys ignored. `reason` carries the first misfit.
std::expected<Options, Error> read_options(const Json& value) {
  Options out;
  if (value.is_null()) return out;
  if (!value.is_object()) return std::unexpected(args::invalid_type(value, "an options map"));
  auto get = [&](const char* key) -> const Json* {
    auto it = value.find(key);
    return it == value.end() || it->is_null() ? nullptr : &*it;
  };
  if (const Json* base = get("baseDir")) {
    if (!base->is_number_integer()) {
      return std::unexpected(args::invalid_type(*base, "a base folder number"));
    }
    auto dir = base->is_number_unsigned()
                   ? base_directory_from_number(static_cast<std::int64_t>(
                         std::min<std::uint64_t>(base->get<std::uint64_t>(), 1000)))
                   : base_directory_from_number(base->get<std::int64_t>());
    if (!dir) {
      return std::unexpected(
          fmt::format("invalid value: {}, expected {}", base->dump(), base_directory_choices()));
    }
    out.base = dir;
  }
  if (const Json* mode = get("mode")) {
    auto m = args::Value<std::uint32_t>::read(*mode);
    if (!m) return std::unexpected(m.error());
    out.mode = *m;
  }
  auto flag = [&](const char* key, bool& into) -> std::expected<void, Error> {
    if (const Json* v = get(key)) {
      auto b = args::Value<bool>::read(*v);
      if (!b) return std::unexpected(b.error());
      into = *b;
    }
    return {};
  };
  for (auto [key, into] : {std::pair<const char*, bool*>{"recursive", &out.recursive},
                           {"append", &out.append},
                           {"create", &out.create},
                           {"createNew", &out.create_new}}) {
    if (auto ok = flag(key, *into); !ok) return std::unexpected(ok.error());
  }
  return out;
}

// The options header of a write: JSON text of an object with distinct keys
// and fitting values, else all defaults.
Options read_options_header(const std::string* header) {
  if (!header) return {};
  for (unsigned char c : *header) {
    if (c != '\t' && (c < 0x20 || c > 0x7e)) return {};
  }
  bool repeated = false;
  std::vector<std::vector<std::string>> keys;
  auto watch = [&](int depth, Json::parse_event_t event, Json& parsed) {
    if (event == Json::parse_event_t::object_start) {
      keys.resize(static_cast<std::size_t>(depth) + 1);
      keys[static_cast<std::size_t>(depth)].clear();
    } else if (event == Json::parse_event_t::key) {
      auto& seen = keys.at(static_cast<std::size_t>(depth) - 1);
      const std::string& key = parsed.get_ref<const std::string&>();
      if (std::find(seen.begin(), seen.end(), key) != seen.end()) repeated = true;
      seen.push_back(key);
    }
    return true;
  };
  Json value = Json::parse(*header, watch, false);
  if (repeated || value.is_discarded() || !value.is_object()) return {};
  auto options = read_options(value);
  return options ? *options : Options{};
}

// What a command works on: the placed path, the scope to test it against
// and, once tested, the path as the test saw it, which is the one to use.
struct Target {
  stdfs::path path;
  ResolvedScope scope;
  std::shared_ptr<RuntimeScope> runtime;
  bool literal_leading_dot = true;
  stdfs::path tested;
};

class FsPlugin : public Plugin {
 public:
  std::string name() const override { return "fs"; }

  std::expected<void, Error> initialize(const AppHandle& app, const Json& config) override {
    if (config.is_object()) {
      auto it = config.find("requireLiteralLeadingDot");
      if (it != config.end() && it->is_boolean()) literal_leading_dot_ = it->get<bool>();
    }
    auto runtime = std::make_shared<RuntimeScope>();
    app.manage(runtime);
    // What the user picks in a native panel joins the runtime scope.
    app.path_grants().listen([runtime](const stdfs::path& path, PathGrantKind kind) {
      if (kind == PathGrantKind::File) {
        runtime->allow_file(path);
      } else {
        runtime->allow_folder(path, kind == PathGrantKind::FolderTree);
      }
    });
    return {};
  }

  // Dropped files and folders join the runtime scope: a regular file (links
  // followed) as itself, anything else as a folder with all below it.
  void on_window_event(const AppHandle& app, const std::string&, const std::string& event,
                       const Json& payload) override {
    if (event != "bridge://drag-drop" || !payload.is_object()) return;
    auto paths = payload.find("paths");
    auto scope = app.state<RuntimeScope>();
    if (paths == payload.end() || !paths->is_array() || !scope) return;
    for (const Json& p : *paths) {
      if (!p.is_string()) continue;
      const stdfs::path path(p.get<std::string>());
      std::error_code ec;
      if (stdfs::is_regular_file(path, ec)) {
        scope->allow_file(path);
      } else {
        scope->allow_folder(path, true);
      }
    }
  }

  std::vector<acl::CommandLine> command_table() const override { return command_lines(table()); }
  bool handle(Invoke& invoke) override {
    const Command* serve = served_handler(table(), invoke.command);
    if (!serve) return false;
    (this->**serve)(invoke);
    return true;
  }

 private:
  using Body = std::function<void(const Target&, const Options&, const CallAnswer&)>;
  static constexpr std::string_view kOpenFailed = "failed to open file at path: ";
  static constexpr std::string_view kReadFailed = "failed to read file as text at path: ";
  static constexpr std::string_view kWriteFailed = "failed to write bytes to file at path: ";
  static constexpr std::string_view kMakeFolderFailed = "failed to create directory at path: ";
  static constexpr std::string_view kReadDirFailed = "failed to read directory at path: ";

  void serve_exists(Invoke& invoke) {
    json_command(invoke, false, std::nullopt,
                 [](const Target& t, const Options&, const CallAnswer& r) {
                   r.resolve(Json(open_without_links(t.tested, O_PATH).has_value()));
                 });
  }
  void serve_mkdir(Invoke& invoke) { json_command(invoke, false, kMakeFolderFailed, &make_folder); }
  void serve_read_dir(Invoke& invoke) { json_command(invoke, true, kReadDirFailed, &read_dir); }
  void serve_read_text_file(Invoke& invoke) { json_command(invoke, true, kOpenFailed, &read_file); }

  // The global entries under `fs` and the entries of the grants, each table
  // read, resolved and compiled once.
  std::expected<ResolvedScope, Error> scope_of(const Invoke& invoke) {
    const PathResolver folders = invoke.app.path();
    auto authority = invoke.app.authority();
    std::lock_guard lock(global_mutex_);
    if (!global_) {
      global_ = resolved(authority ? authority->global_scope("fs") : std::nullopt, folders);
    }
    if (!*global_) return std::unexpected(global_->error());
    ResolvedScope out = **global_;
    if (!authority) return out;
    for (const acl::Grant& grant : invoke.grants) {
      if (!grant.scope) continue;
      auto known = command_scopes_.find(*grant.scope);
      if (known == command_scopes_.end()) {
        known =
            command_scopes_
                .emplace(*grant.scope, resolved(authority->command_scope(*grant.scope), folders))
                .first;
      }
      if (!known->second) return std::unexpected(known->second.error());
      for (auto [from, to] :
           {std::pair{&known->second->allow, &out.allow}, {&known->second->deny, &out.deny}}) {
        to->insert(to->end(), from->begin(), from->end());
      }
    }
    return out;
  }

  static std::expected<ResolvedScope, Error> resolved(const std::optional<acl::Scope>& entries,
                                                      const PathResolver& folders) {
    ResolvedScope scope;
    if (entries) {
      if (auto ok = resolve_into(*entries, folders, scope); !ok)
        return std::unexpected(std::move(ok.error()));
    }
    return scope;
  }

  static std::expected<void, Error> resolve_into(const acl::Scope& entries,
                                                 const PathResolver& folders, ResolvedScope& into) {
    for (auto [from, to] : {std::pair{&entries.allow, &into.allow}, {&entries.deny, &into.deny}}) {
      for (const Json& entry : *from) {
        auto resolved = resolve_entry(entry, folders);
        if (!resolved) return std::unexpected(std::move(resolved.error()));
        to->push_back(std::move(*resolved));
      }
    }
    return {};
  }

  // Places the path and gathers the scope; the error text otherwise.
  std::expected<Target, Error> target_of(const Invoke& invoke, const stdfs::path& path,
                                         const Options& options) {
    auto placed = place_under(path, options.base, invoke.app.path());
    if (!placed) return std::unexpected(placed.error());
    auto scope = scope_of(invoke);
    if (!scope) return std::unexpected(scope.error());
    return Target{std::move(*placed), std::move(*scope), invoke.app.state<RuntimeScope>(),
                  literal_leading_dot_};
  }

  // Runs the scope test, then the body on the tested path; on the worker
  // pool when `async`. A path holding a NUL byte never reaches the system:
  // it fails with `nul_failure` and the path, or answers false without one.
  static void run(const AppHandle& app, Target target, Options options, CallAnswer reply,
                  bool async, std::optional<std::string_view> nul_failure, Body body) {
    auto task = [target = std::move(target), options, reply, nul_failure,
                 body = std::move(body)]() mutable {
      if (target.path.native().find('\0') != std::string::npos) {
        if (!nul_failure) return reply.resolve(Json(false));
        return reply.reject(failure(*nul_failure, target.path, kNulInPath));
      }
      static const RuntimeScope kNoPicks;
      const RuntimeScope& runtime = target.runtime ? *target.runtime : kNoPicks;
      auto tested = check_scope(runtime, target.scope, target.path, target.literal_leading_dot);
      if (!tested) return reply.reject(tested.error());
      target.tested = std::move(*tested);
      // The tested path is normalised; a path that ends in a separator or
      // "." asks for a folder, and the system is asked for one.
      if (asks_for_folder(target.path.native()) && !target.tested.native().ends_with('/')) {
        target.tested = target.tested.native() + "/";
      }
      body(target, options, reply);
    };
    if (async) {
      run_on_worker(app, reply, std::move(task));
    } else {
      task();
    }
  }

  void json_command(Invoke& invoke, bool async, std::optional<std::string_view> nul_failure,
                    Body body) {
    auto path_value = args::required<Json>(invoke, "path");
    if (!path_value) return invoke.reply.reject(path_value.error());
    if (!path_value->is_string()) {
      return invoke.reply.reject(
          args::rejection(invoke, "path", args::invalid_type(*path_value, kPathExpected)));
    }
    auto path = read_path(path_value->get_ref<const std::string&>());
    if (!path) {
      if (path.error().is(ErrorKind::Unsupported)) return invoke.reply.reject(path.error());
      return invoke.reply.reject(
          args::rejection(invoke, "path", args::invalid_value(*path_value, path.error().text)));
    }
    auto options_value = args::optional<Json>(invoke, "options");
    if (!options_value) return invoke.reply.reject(options_value.error());
    if (auto twice = args::repeated_field(invoke, {"options"}, {"baseDir"})) {
      return invoke.reply.reject(args::rejection(invoke, "options", args::duplicate_field(*twice)));
    }
    auto options = read_options(options_value->value_or(Json()));
    if (!options)
      return invoke.reply.reject(args::rejection(invoke, "options", options.error().text));
    auto target = target_of(invoke, *path, *options);
    if (!target) return invoke.reply.reject(target.error());
    run(invoke.app, std::move(*target), *options, invoke.reply, async, nul_failure, body);
  }

  void write_text_file(Invoke& invoke) {
    const std::string* header = invoke.headers.find("path");
    if (!header) return invoke.reply.reject(std::string("missing file path"));
    const std::string decoded = percent_decode(*header);
    if (!utf8::is_valid(decoded))
      return invoke.reply.reject(std::string("path is not a valid UTF-8"));
    auto path = read_path(decoded);
    if (!path) return invoke.reply.reject(path.error());
    const Options options = read_options_header(invoke.headers.find("options"));
    auto target = target_of(invoke, *path, options);
    if (!target) return invoke.reply.reject(target.error());
    // The body moves with the task, which reads it after the scope test, on
    // the worker pool: the main thread does nothing that grows with it.
    auto body = std::make_shared<InvokeBody>(std::move(invoke.body));
    run(invoke.app, std::move(*target), options, invoke.reply, true, kOpenFailed,
        [body](const Target& t, const Options& o, const CallAnswer& r) {
          auto bytes = body_bytes(std::move(*body));
          if (!bytes) return r.reject(std::string("unexpected invoke body"));
          write_file(t, o, *bytes, r);
        });
  }

  // The bytes of a write body: raw bytes as they came, or a JSON array of
  // byte numbers.
  static std::optional<Bytes> body_bytes(InvokeBody&& body) {
    if (Bytes* raw = std::get_if<Bytes>(&body)) return std::move(*raw);
    const Json& json = std::get<Json>(body);
    if (!json.is_array()) return std::nullopt;
    Bytes out;
    out.reserve(json.size());
    for (const Json& item : json) {
      if (item.is_number_unsigned()) {
        out.push_back(static_cast<std::uint8_t>(item.get<std::uint64_t>() % 256));
      } else if (item.is_number_integer() && item.get<std::int64_t>() >= 0) {
        out.push_back(static_cast<std::uint8_t>(item.get<std::int64_t>() % 256));
      }
    }
    return out;
  }

  static std::string failure(std::string_view what, const stdfs::path& path, const Error& error) {
    return fmt::format("{}{} with error: {}", what, path.native(), error);
  }

  static void write_file(const Target& t, const Options& o, const Bytes& bytes,
                         const CallAnswer& r) {
    // Only permission bits: no set-user, set-group or sticky bit from the page.
    const WriteOptions how{o.append, o.create, o.create_new,
                           static_cast<mode_t>(o.mode.value_or(0666) & 0777)};
    auto written = fs::write_file(
        t.tested, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), how);
    if (!written) {
      return r.reject(failure(written.error().opening ? kOpenFailed : kWriteFailed, t.path,
                              written.error().error));
    }
    r.resolve(Json());
  }

  static void make_folder(const Target& t, const Options& o, const CallAnswer& r) {
    const auto mode = static_cast<mode_t>(o.mode.value_or(0777) & 0777);
    if (auto made = make_folder_without_links(t.tested, mode, o.recursive); !made) {
      return r.reject(failure(kMakeFolderFailed, t.path, made.error()));
    }
    r.resolve(Json());
  }

  static void read_dir(const Target& t, const Options&, const CallAnswer& r) {
    auto fd = open_without_links(t.tested, O_RDONLY | O_DIRECTORY);
    if (!fd) return r.reject(failure(kReadDirFailed, t.path, fd.error()));
    DIR* dir = ::fdopendir(fd->get());
    if (!dir) return r.reject(failure(kReadDirFailed, t.path, Error::last_system()));
    fd->release();  // the listing owns it now
    auto entries = list_entries(dir);
    ::closedir(dir);
    if (!entries) return r.reject(failure(kReadDirFailed, t.path, entries.error()));
    r.resolve_json(entries->dump());
  }

  // Regular files only, and folders, whose reading fails as the system
  // says: a FIFO or a device could block the worker for good or never end.
  // Opened without blocking, so a FIFO is refused at once.
  static void read_file(const Target& t, const Options&, const CallAnswer& r) {
    auto opened = open_without_links(t.tested, O_RDONLY | O_NONBLOCK | O_NOCTTY);
    if (!opened) return r.reject(failure(kOpenFailed, t.path, opened.error()));
    const int fd = opened->get();
    auto fail = [&](std::string_view what, const Error& error) {
      r.reject(failure(what, t.path, error));
    };
    struct stat st {};
    if (::fstat(fd, &st) != 0) return fail(kReadFailed, Error::last_system());
    if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) return fail(kOpenFailed, kNotARegularFile);
    const std::string too_large = fmt::format("the file is larger than {} bytes", kMaxReadBytes);
    if (static_cast<std::uint64_t>(st.st_size) > kMaxReadBytes) return fail(kReadFailed, too_large);
    Bytes bytes;
    bytes.reserve(static_cast<std::size_t>(st.st_size));
    std::uint8_t chunk[65536];
    while (true) {
      ssize_t n = ::read(fd, chunk, sizeof chunk);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return fail(kReadFailed, Error::last_system());
      if (n == 0) break;
      if (bytes.size() + static_cast<std::size_t>(n) > kMaxReadBytes) {
        return fail(kReadFailed, too_large);  // grew while being read
      }
      bytes.insert(bytes.end(), chunk, chunk + n);
    }
    opened->reset();
    r.resolve_raw(std::move(bytes));
  }

  // Every command the manifest names, by the name the page calls it by; the
  // five with a handler are served here.
  using Command = void (FsPlugin::*)(Invoke&);
  static constexpr TableEntry<Command> kCommands[] = {
      {"copy_file"},
      {"create"},
      {"exists", false, &FsPlugin::serve_exists},
      {"fstat"},
      {"ftruncate"},
      {"lstat"},
      {"mkdir", false, &FsPlugin::serve_mkdir},
      {"open"},
      {"read"},
      {"read_dir", false, &FsPlugin::serve_read_dir},
      {"read_file"},
      {"read_text_file", false, &FsPlugin::serve_read_text_file},
      {"read_text_file_lines"},
      {"read_text_file_lines_next"},
      {"remove"},
      {"rename"},
      {"seek"},
      {"size"},
      {"start_accessing_security_scoped_resource"},
      {"stat"},
      {"stop_accessing_security_scoped_resource"},
      {"truncate"},
      {"unwatch"},
      {"watch"},
      {"write"},
      {"write_file"},
      {"write_text_file", false, &FsPlugin::write_text_file},
  };

 public:
  static std::span<const TableEntry<Command>> table() { return kCommands; }

 private:
  bool literal_leading_dot_ = true;
  std::mutex global_mutex_;
  std::optional<std::expected<ResolvedScope, Error>> global_;
  std::map<std::uint64_t, std::expected<ResolvedScope, Error>> command_scopes_;
};
}  // namespace

std::shared_ptr<Plugin> make() { return std::make_shared<FsPlugin>(); }

std::vector<acl::CommandLine> command_lines() { return dn::command_lines(FsPlugin::table()); }
std::string_view global_api_script() { return embedded::global_api_fs; }
}  // namespace dn::plugins::fs

#include "src/worker_status.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <glib.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <mutex>

#include "framework/base/error.hpp"
#include "framework/base/file_io.hpp"
#include "framework/base/file_write.hpp"
#include "framework/base/json.hpp"
#include "framework/base/os_error.hpp"
#include "src/worker_folder.hpp"

namespace dn::desktop {
namespace {
constexpr std::array<std::string_view, 7> kKeys = {"online",
                                                   "version",
                                                   "identifier",
                                                   "phase",
                                                   "startedAtUnix",
                                                   "lastHeartbeatAtUnix",
                                                   "heartbeatIntervalSec"};

OrderedJson to_json(const WorkerStatus& s) {
  OrderedJson j = OrderedJson::object();
  j[kKeys[0]] = s.online;
  j[kKeys[1]] = s.version;
  j[kKeys[2]] = s.identifier;
  j[kKeys[3]] = s.phase;
  j[kKeys[4]] = s.started_at_unix;
  j[kKeys[5]] = s.last_heartbeat_at_unix;
  j[kKeys[6]] = s.heartbeat_interval_sec;
  return j;
}

std::string render(const WorkerStatus& s, int indent) {
  return to_json(s).dump(indent, ' ', false, OrderedJson::error_handler_t::replace);
}

bool take(const Json& v, bool& out) {
  if (!v.is_boolean()) return false;
  out = v.get<bool>();
  return true;
}
bool take(const Json& v, std::string& out) {
  if (!v.is_string()) return false;
  out = v.get<std::string>();
  return true;
}
// Only integers written without sign, fraction or exponent that fit 64 bits
// are stored as unsigned by the parser; -0, 3e1 and 2^64 are not.
bool take(const Json& v, std::uint64_t& out) {
  if (!v.is_number_unsigned()) return false;
  out = v.get<std::uint64_t>();
  return true;
}

// Serialises every write of the status file in this process. Never
// destroyed, so that the heartbeat thread may still write during exit.
std::mutex& write_mutex() {
  static auto* mutex = new std::mutex;
  return *mutex;
}

// The name of the temporary file that the process writes beside the file.
std::string temporary_name(std::string_view file, pid_t pid) {
  return fmt::format("{}.{}.tmp", file, pid);
}

// The process whose temporary file of the status file has this name.
std::optional<pid_t> temporary_file_owner(std::string_view name) {
  const std::string prefix = fmt::format("{}.", kWorkerStatusFile);
  if (!name.starts_with(prefix)) return std::nullopt;
  const std::string_view rest = name.substr(prefix.size());
  pid_t pid = 0;
  const auto parsed = std::from_chars(rest.data(), rest.data() + rest.size(), pid);
  // The whole name as this program writes it: no sign, no leading zero.
  if (parsed.ec != std::errc() || pid <= 0 || name != temporary_name(kWorkerStatusFile, pid))
    return std::nullopt;
  return pid;
}

// Removes the temporary files that processes killed between writing and
// renaming them left in the folder. The file of a process that still runs,
// or that this process may not signal, is kept.
void remove_stale_temporary_files(const std::filesystem::path& folder) {
  std::error_code ec;
  for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end;
       it.increment(ec)) {
    auto owner = temporary_file_owner(it->path().filename().native());
    if (owner && *owner != ::getpid() && ::kill(*owner, 0) != 0 && errno == ESRCH) {
      ::unlink(it->path().c_str());
    }
  }
}

// Replaces target whole through a temporary file of this process beside
// it, so that a reader meets the old text or the new one and never a part.
// Where the folder does not let the temporary file be made but the target
// itself is writable, the target is rewritten in place.
std::expected<void, Error> replace_status_file(const std::filesystem::path& target,
                                               std::string_view text) {
  return replace_file(target, text,
                      {.temporary_name = temporary_name(target.filename().native(), ::getpid()),
                       .in_place_when_folder_refuses = true});
}
}  // namespace

std::string worker_status_file_text(const WorkerStatus& status) { return render(status, 2); }

std::string worker_status_json(const WorkerStatus& status) { return render(status, -1); }

std::optional<WorkerStatus> parse_worker_status(std::string_view text) {
  if (!g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) return std::nullopt;
  // The parser would skip a byte-order mark; the file must not carry one.
  if (text.starts_with("\xEF\xBB\xBF")) return std::nullopt;
  Json value = Json::parse(text.begin(), text.end(), nullptr, false);
  if (value.is_discarded()) return std::nullopt;

  std::array<const Json*, kKeys.size()> items{};
  if (value.is_object()) {
    for (std::size_t i = 0; i < kKeys.size(); ++i) {
      auto it = value.find(kKeys[i]);
      if (it == value.end()) return std::nullopt;
      items[i] = &*it;
    }
  } else if (value.is_array() && value.size() == kKeys.size()) {
    for (std::size_t i = 0; i < kKeys.size(); ++i) items[i] = &value[i];
  } else {
    return std::nullopt;
  }

  WorkerStatus s;
  bool ok = take(*items[0], s.online) && take(*items[1], s.version) &&
            take(*items[2], s.identifier) && take(*items[3], s.phase) &&
            take(*items[4], s.started_at_unix) && take(*items[5], s.last_heartbeat_at_unix) &&
            take(*items[6], s.heartbeat_interval_sec);
  if (!ok) return std::nullopt;
  return s;
}

std::expected<WorkerStatus, Error> write_worker_status(const AppHandle& app) {
  WorkerStatus status{
      .online = true,
      .version = std::string(kWorkerVersion),
      .identifier = app.config().identifier,
      .phase = std::string(kWorkerPhase),
      .started_at_unix = started_at(),
      .last_heartbeat_at_unix = now_unix_seconds(),
      .heartbeat_interval_sec = kHeartbeatIntervalSec,
  };
  auto folder = worker_dir(app);
  if (!folder) return std::unexpected(folder.error());
  std::string text = worker_status_file_text(status);
  std::lock_guard lock(write_mutex());
  remove_stale_temporary_files(*folder);
  if (auto replaced = replace_status_file(*folder / kWorkerStatusFile, text); !replaced) {
    return std::unexpected(std::move(replaced.error()));
  }
  return status;
}

std::expected<std::optional<WorkerStatus>, Error> read_worker_status(const AppHandle& app) {
  auto folder = worker_dir(app);
  if (!folder) return std::unexpected(folder.error());
  auto text = read_whole_file(*folder / kWorkerStatusFile);
  if (!text) return std::optional<WorkerStatus>();
  return parse_worker_status(*text);
}

void respond_worker_status(const CallAnswer& reply,
                           const std::expected<WorkerStatus, Error>& result) {
  if (result) {
    reply.resolve_json(worker_status_json(*result));
  } else {
    reply.reject(result.error());
  }
}

void sleep_full(std::chrono::nanoseconds duration) {
  timespec deadline{};
  ::clock_gettime(CLOCK_MONOTONIC, &deadline);
  auto secs = std::chrono::duration_cast<std::chrono::seconds>(duration);
  deadline.tv_sec += static_cast<time_t>(secs.count());
  deadline.tv_nsec += static_cast<long>((duration - secs).count());
  if (deadline.tv_nsec >= 1'000'000'000L) {
    deadline.tv_sec += 1;
    deadline.tv_nsec -= 1'000'000'000L;
  }
  while (::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr) == EINTR) {
  }
}

void heartbeat_loop(AppHandle app) {
  for (;;) {
    (void)write_worker_status(app);
    sleep_full(std::chrono::seconds(kHeartbeatIntervalSec));
  }
}
}  // namespace dn::desktop

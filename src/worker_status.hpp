#pragma once
// The worker status record in worker-status.json, its two JSON forms, the
// read-back, the answer to the page and the heartbeat loop.
#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "framework/app/handle.hpp"
#include "framework/app/invoke.hpp"
#include "framework/base/error.hpp"

namespace dn::desktop {
inline constexpr std::string_view kWorkerStatusFile = "worker-status.json";
inline constexpr std::string_view kWorkerVersion = "0.1.0";
inline constexpr std::string_view kWorkerPhase = "local-execution-v0";
inline constexpr std::uint64_t kHeartbeatIntervalSec = 30;

struct WorkerStatus {
  bool online = false;
  std::string version;
  std::string identifier;
  std::string phase;
  std::uint64_t started_at_unix = 0;
  std::uint64_t last_heartbeat_at_unix = 0;
  std::uint64_t heartbeat_interval_sec = 0;

  bool operator==(const WorkerStatus&) const = default;
};

// The file's text: nine lines, two blanks of indentation, no final line feed.
std::string worker_status_file_text(const WorkerStatus& status);
// The answer's text: one line of compact JSON, keys in the record's order.
std::string worker_status_json(const WorkerStatus& status);
// The record a file's text holds, or none when the text is not valid UTF-8,
// not exactly one JSON value, or not a record of the seven fields.
std::optional<WorkerStatus> parse_worker_status(std::string_view text);

// Builds a fresh record and replaces the file with it; the record, or the
// error text of the folder or of the write. Temporary files that processes
// which no longer run left beside it are removed first.
std::expected<WorkerStatus, Error> write_worker_status(const AppHandle& app);
// The stored record; none when the file is missing or unusable; the error
// text when the worker folder is unavailable.
std::expected<std::optional<WorkerStatus>, Error> read_worker_status(const AppHandle& app);
// Answers the call with the record's compact JSON or rejects it with the text.
void respond_worker_status(const CallAnswer& reply,
                           const std::expected<WorkerStatus, Error>& result);

// Sleeps until the whole duration has passed on the monotonic clock; signals
// that interrupt the sleep do not shorten it.
void sleep_full(std::chrono::nanoseconds duration);
// Writes the status, then pauses 30 seconds, forever.
[[noreturn]] void heartbeat_loop(AppHandle app);
}  // namespace dn::desktop

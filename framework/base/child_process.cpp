/*
 * run_child turns argv into a null-terminated array. It then builds spawn file actions that put
 * the null device on descriptors 0 and 2, put either the null device or a pipe's write end on 1,
 * and close everything from 3 up, plus spawn attributes that reset signals. It starts the child
 * with posix_spawnp and this process's environment, reads the pipe to its end when output is
 * captured, then reaps the child. The describe helpers turn a wait status or an argv into message
 * text.
 */
#include "framework/base/child_process.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>

#include "framework/base/error.hpp"
#include "framework/base/unique_fd.hpp"

// The environment handed to every child.
extern char** environ;

namespace dn {
namespace {
// Owns one of the spawn records from its init to its destroy.
template <class T, int (*Init)(T*), int (*Destroy)(T*)>
class SpawnRecord {
 public:
  // Whether init succeeded: destroy runs only then, and ok() lets callers report ENOMEM instead of
  // using the record.
  SpawnRecord() : ok_(Init(&value_) == 0) {}
  ~SpawnRecord() {
    if (ok_) Destroy(&value_);
  }
  SpawnRecord(const SpawnRecord&) = delete;
  SpawnRecord& operator=(const SpawnRecord&) = delete;
  bool ok() const { return ok_; }
  T* get() { return &value_; }

 private:
  T value_;
  bool ok_;
};
using FileActions = SpawnRecord<posix_spawn_file_actions_t, posix_spawn_file_actions_init,
                                posix_spawn_file_actions_destroy>;
using SpawnAttributes =
    SpawnRecord<posix_spawnattr_t, posix_spawnattr_init, posix_spawnattr_destroy>;

// The child starts with every signal at its default action and none
// blocked, whatever this process ignores or blocks.
int reset_signals(SpawnAttributes& attributes) {
  if (!attributes.ok()) return ENOMEM;
  sigset_t all, none;
  sigfillset(&all);
  sigemptyset(&none);
  if (int rc = posix_spawnattr_setsigdefault(attributes.get(), &all); rc != 0) return rc;
  if (int rc = posix_spawnattr_setsigmask(attributes.get(), &none); rc != 0) return rc;
  // The two flags make the spawn apply the default set and the mask; without them both settings
  // are ignored.
  return posix_spawnattr_setflags(attributes.get(), POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
}

int wait_for(pid_t pid, int& status) {
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return errno;
  }
  return 0;
}
}  // namespace

std::expected<ChildOutcome, Error> run_child(const std::vector<std::string>& argv,
                                             bool capture_output) {
  if (argv.empty()) return std::unexpected(Error::system(EINVAL));
  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);

  int pipe_fds[2] = {-1, -1};
  if (capture_output && pipe2(pipe_fds, O_CLOEXEC) != 0) {
    return std::unexpected(Error::last_system());
  }
  UniqueFd read_end(pipe_fds[0]), write_end(pipe_fds[1]);
  FileActions actions;
  // Each step runs only while every earlier one succeeded, so rc holds the first failure.
  int rc = actions.ok() ? 0 : ENOMEM;
  if (rc == 0) rc = posix_spawn_file_actions_addopen(actions.get(), 0, "/dev/null", O_RDONLY, 0);
  if (rc == 0) {
    rc = capture_output
             ? posix_spawn_file_actions_adddup2(actions.get(), write_end.get(), 1)
             : posix_spawn_file_actions_addopen(actions.get(), 1, "/dev/null", O_WRONLY, 0);
  }
  if (rc == 0) rc = posix_spawn_file_actions_addopen(actions.get(), 2, "/dev/null", O_WRONLY, 0);
  if (rc == 0) rc = posix_spawn_file_actions_addclosefrom_np(actions.get(), 3);

  SpawnAttributes attributes;
  if (rc == 0) rc = reset_signals(attributes);
  pid_t pid = -1;
  if (rc == 0)
    rc = posix_spawnp(&pid, args[0], actions.get(), attributes.get(), args.data(), environ);
  // The parent's copy of the write end is closed before reading, or the read would never see the
  // end of the pipe; on a failed spawn this closes it too.
  write_end.reset();
  if (rc != 0) return std::unexpected(Error::system(rc));

  ChildOutcome outcome;
  if (capture_output) {
    char buf[4096];
    for (;;) {
      ssize_t n = ::read(read_end.get(), buf, sizeof buf);
      if (n > 0) {
        outcome.output.append(buf, static_cast<std::size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        break;
      }
    }
    read_end.reset();
  }
  // Reading before waiting lets a child with more output than the pipe holds run to its end.
  if (int err = wait_for(pid, outcome.wait_status); err != 0) {
    return std::unexpected(Error::system(err));
  }
  return outcome;
}

bool exited_cleanly(int wait_status) {
  return WIFEXITED(wait_status) && WEXITSTATUS(wait_status) == 0;
}

std::string describe_wait_status(int wait_status) {
  if (WIFEXITED(wait_status)) return fmt::format("exit status: {}", WEXITSTATUS(wait_status));
  if (WIFSIGNALED(wait_status)) {
    int sig = WTERMSIG(wait_status);
    return fmt::format("signal: {} ({})", sig, strsignal(sig));
  }
  return fmt::format("wait status: {}", wait_status);
}

std::string describe_command(const std::vector<std::string>& argv) {
  std::string out;
  for (const auto& a : argv) {
    if (!out.empty()) out += ' ';
    // {"ls", "a b"} gives "ls" "a b"; a quote or backslash inside an argument gets a backslash
    // before it.
    out += '"';
    for (char c : a) {
      if (c == '"' || c == '\\') out += '\\';
      out += c;
    }
    out += '"';
  }
  return out;
}
}  // namespace dn

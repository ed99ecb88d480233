#pragma once
// Short-lived child processes that the caller waits for: started without a
// shell, with standard input and error on the null device and standard output
// on the null device or read back, and no other descriptor of ours.
#include <expected>
#include <string>
#include <vector>

#include "framework/base/error.hpp"

namespace dn {
struct ChildOutcome {
  int wait_status = 0;  // as waitpid reports it
  std::string output;   // standard output, when it was captured
};

// Runs argv (argv[0] looked up on PATH unless it holds a slash) and waits
// until it ends. The error is the system's text when it cannot be started.
std::expected<ChildOutcome, Error> run_child(const std::vector<std::string>& argv,
                                             bool capture_output = false);

// True when the child exited by itself with status 0.
bool exited_cleanly(int wait_status);
// "exit status: 4" or "signal: 9 (Killed)".
std::string describe_wait_status(int wait_status);
// The command as a text for messages: every argument quoted, blank-separated.
std::string describe_command(const std::vector<std::string>& argv);
}  // namespace dn

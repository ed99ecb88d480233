#pragma once
// A recording launcher: an `xdg-open` script first on PATH that notes every
// launch (its arguments and where its standard streams lead) and exits with
// the chosen status. HOME points into the same temporary folder.
#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace dn::test {
class LaunchRecorder {
 public:
  explicit LaunchRecorder(int exit_status = 0) {
    std::string pattern = (std::filesystem::temp_directory_path() / "dn-launch-XXXXXX").string();
    dir_ = mkdtemp(pattern.data());
    std::filesystem::create_directories(dir_ / "bin");
    std::filesystem::create_directories(dir_ / "home");
    set_exit_status(exit_status);
    saved_path_ = getenv("PATH") ? getenv("PATH") : "";
    saved_home_ = getenv("HOME") ? getenv("HOME") : "";
    setenv("PATH", ((dir_ / "bin").string() + ":" + saved_path_).c_str(), 1);
    setenv("HOME", (dir_ / "home").c_str(), 1);
  }
  ~LaunchRecorder() {
    setenv("PATH", saved_path_.c_str(), 1);
    setenv("HOME", saved_home_.c_str(), 1);
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  LaunchRecorder(const LaunchRecorder&) = delete;
  LaunchRecorder& operator=(const LaunchRecorder&) = delete;

  void set_exit_status(int status) {
    auto script = dir_ / "bin" / "xdg-open";
    std::ofstream out(script, std::ios::trunc);
    out << "#!/bin/sh\n"
        << "for a in \"$@\"; do printf '%s\\037' \"$a\"; done >> '" << log().string() << "'\n"
        << "printf '\\n' >> '" << log().string() << "'\n"
        << "s=\"$(readlink /proc/$$/fd/0) $(readlink /proc/$$/fd/1) $(readlink /proc/$$/fd/2)\"\n"
        << "printf '%s\\n' $s > '" << streams().string()
        << "'\n"
        // grep's own masks: what the launcher was started with (the shell
        // itself blocks everything for a moment around each fork).
        << "grep -E '^Sig(Blk|Ign):' /proc/self/status > '" << signals().string() << "'\n"
        << "exit " << status << "\n";
    out.close();
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
  }

  // Every launch so far, as its arguments.
  std::vector<std::vector<std::string>> launches() const {
    std::vector<std::vector<std::string>> out;
    std::ifstream in(log());
    std::string line;
    while (std::getline(in, line)) {
      std::vector<std::string> args;
      std::string arg;
      std::istringstream fields(line);
      while (std::getline(fields, arg, '\037')) args.push_back(arg);
      out.push_back(std::move(args));
    }
    return out;
  }
  // Where the last launch's standard input, output and error led.
  std::vector<std::string> last_streams() const {
    std::vector<std::string> out;
    std::ifstream in(streams());
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
  }
  // A signal mask of the last launch: "SigIgn" (ignored), "SigBlk" (blocked).
  std::uint64_t last_signal_mask(const std::string& which) const {
    std::ifstream in(signals());
    for (std::string line; std::getline(in, line);) {
      if (line.starts_with(which + ":"))
        return std::stoull(line.substr(which.size() + 1), nullptr, 16);
    }
    return ~std::uint64_t{0};
  }
  const std::filesystem::path& dir() const { return dir_; }
  std::filesystem::path home() const { return dir_ / "home"; }

 private:
  std::filesystem::path log() const { return dir_ / "launches.log"; }
  std::filesystem::path streams() const { return dir_ / "streams.log"; }
  std::filesystem::path signals() const { return dir_ / "signals.log"; }
  std::filesystem::path dir_;
  std::string saved_path_;
  std::string saved_home_;
};
}  // namespace dn::test

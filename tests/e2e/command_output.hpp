#pragma once
// The standard output of a fixed command line (xdotool and the like), with
// its trailing line feeds dropped.
#include <stdio.h>

#include <string>

namespace dn::e2e {
inline std::string command_output(const std::string& command) {
  std::string out;
  if (FILE* p = popen(command.c_str(), "r")) {
    char buf[256];
    while (fgets(buf, sizeof buf, p)) out += buf;
    pclose(p);
  }
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}
}  // namespace dn::e2e

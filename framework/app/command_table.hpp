#pragma once
// A plugin's command table: every command its manifest names, each once,
// with whether the manifest's default set allows it and, where this program
// serves it, its handler. The manifest's command list, the dispatch and the
// list of served commands are all read from it.
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "framework/acl/manifest_rules.hpp"
#include "framework/app/invoke.hpp"
#include "framework/app/plugin.hpp"

namespace dn {
template <class Handler>
struct TableEntry {
  std::string_view name;
  bool in_default = false;
  Handler serve = {};  // empty: named by the manifest, not served here
};

template <class Handler>
std::vector<acl::CommandLine> command_lines(std::span<const TableEntry<Handler>> table) {
  std::vector<acl::CommandLine> out;
  for (const auto& entry : table)
    out.push_back({std::string(entry.name), entry.in_default, static_cast<bool>(entry.serve)});
  return out;
}

// The handler of a served command of that name, or null.
template <class Handler>
const Handler* served_handler(std::span<const TableEntry<Handler>> table, std::string_view name) {
  for (const auto& entry : table) {
    if (entry.name == name && entry.serve) return &entry.serve;
  }
  return nullptr;
}

// A command that runs on the worker pool and answers what it returns.
using WorkerCommand = std::function<InvokeResponse(Invoke&)>;

// A plugin whose commands all run on the worker pool: a name, its page
// script and its table.
class WorkerTablePlugin : public Plugin {
 public:
  WorkerTablePlugin(std::string name, std::string_view script,
                    std::span<const TableEntry<WorkerCommand>> table)
      : name_(std::move(name)), script_(script), table_(table) {}

  std::string name() const override { return name_; }
  std::string page_script() const override { return std::string(script_); }
  std::vector<acl::CommandLine> command_table() const override { return command_lines(table_); }
  bool handle(Invoke& invoke) override {
    const WorkerCommand* serve = served_handler(table_, invoke.command);
    if (!serve) return false;
    answer_on_worker(invoke, *serve);
    return true;
  }

 private:
  std::string name_;
  std::string_view script_;
  std::span<const TableEntry<WorkerCommand>> table_;
};
}  // namespace dn

#pragma once
// A plugin made of a table of commands: each command reads its arguments and
// answers a JSON value or an error text.
#include <expected>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "framework/app/command_table.hpp"
#include "framework/app/invoke.hpp"
#include "framework/app/plugin.hpp"
#include "framework/base/error.hpp"

namespace dn::core {
using Answer = std::expected<Json, Error>;
using Command = std::function<Answer(Invoke&)>;

// A command group's table. `table[name] = handler` adds a served command;
// served commands make the manifest's default set, in the order added.
// Commands the manifest names but this program does not serve are added by
// `not_served`.
class GroupCommands {
 public:
  Command& operator[](std::string_view name) {
    for (auto& entry : entries_) {
      if (entry.name == name) return entry.serve;
    }
    entries_.push_back({name, true, {}});
    return entries_.back().serve;
  }
  void not_served(std::initializer_list<std::string_view> names) {
    for (std::string_view name : names) entries_.push_back({name, false, {}});
  }
  std::span<const TableEntry<Command>> entries() const { return entries_; }

 private:
  std::vector<TableEntry<Command>> entries_;
};

class TablePlugin : public Plugin {
 public:
  using Init = std::function<std::expected<void, Error>(const AppHandle&)>;
  TablePlugin(std::string name, GroupCommands commands, std::string script = {}, Init init = {})
      : name_(std::move(name)),
        commands_(std::move(commands)),
        script_(std::move(script)),
        init_(std::move(init)) {}

  std::string name() const override { return name_; }
  std::string page_script() const override { return script_; }
  std::expected<void, Error> initialize(const AppHandle& app, const Json&) override {
    return init_ ? init_(app) : std::expected<void, Error>{};
  }
  std::vector<acl::CommandLine> command_table() const override {
    return command_lines(commands_.entries());
  }
  bool handle(Invoke& invoke) override {
    const Command* serve = served_handler(commands_.entries(), invoke.command);
    if (!serve) return false;
    Answer answer = (*serve)(invoke);
    if (answer) {
      invoke.reply.resolve(*answer);
    } else {
      invoke.reply.reject(answer.error());
    }
    return true;
  }

 private:
  std::string name_;
  GroupCommands commands_;
  std::string script_;
  Init init_;
};

// Makes `name = value-of(expr)` or returns its error text from the command.
#define DN_TRY(name, expr)                                       \
  auto name##_read = (expr);                                     \
  if (!name##_read) return std::unexpected(name##_read.error()); \
  auto name = std::move(*name##_read)
}  // namespace dn::core

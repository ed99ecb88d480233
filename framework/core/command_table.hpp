#pragma once
// A plugin made of a table of commands: each command reads its arguments and
// answers a JSON value or an error text.
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "framework/app/invoke.hpp"
#include "framework/app/plugin.hpp"

namespace dn::core {
using Answer = std::expected<Json, std::string>;
using Command = std::function<Answer(Invoke&)>;
using CommandMap = std::map<std::string, Command, std::less<>>;

class TablePlugin : public Plugin {
 public:
  using Init = std::function<std::expected<void, std::string>(const AppHandle&)>;
  TablePlugin(std::string name, CommandMap commands, std::string script = {}, Init init = {})
      : name_(std::move(name)),
        commands_(std::move(commands)),
        script_(std::move(script)),
        init_(std::move(init)) {}

  std::string name() const override { return name_; }
  std::string page_script() const override { return script_; }
  std::expected<void, std::string> initialize(const AppHandle& app, const Json&) override {
    return init_ ? init_(app) : std::expected<void, std::string>{};
  }
  std::vector<std::string> commands() const override {
    std::vector<std::string> names;
    for (const auto& [name, command] : commands_) names.push_back(name);
    return names;
  }
  bool handle(Invoke& invoke) override {
    auto it = commands_.find(invoke.command);
    if (it == commands_.end()) return false;
    Answer answer = it->second(invoke);
    if (answer) {
      invoke.resolver.resolve(*answer);
    } else {
      invoke.resolver.reject(answer.error());
    }
    return true;
  }

 private:
  std::string name_;
  CommandMap commands_;
  std::string script_;
  Init init_;
};

// Makes `name = value-of(expr)` or returns its error text from the command.
#define DN_TRY(name, expr)                                       \
  auto name##_read = (expr);                                     \
  if (!name##_read) return std::unexpected(name##_read.error()); \
  auto name = std::move(*name##_read)
}  // namespace dn::core

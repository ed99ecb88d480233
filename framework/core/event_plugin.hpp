#pragma once
// The event plugin: page listeners by event name and target, emission from
// pages and from native code, and delivery through the page's delivery
// function.
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "framework/app/plugin.hpp"
#include "framework/base/error.hpp"
#include "framework/base/json.hpp"

namespace dn::core {
inline constexpr std::string_view kEventNameRule =
    "only alphanumeric, '-', '/', ':', '_' permitted for event names: ";

// Letters, digits, "-", "/", ":" and "_" only.
bool valid_event_name(std::string_view name);
// An event target {kind, label?} checked, or the reason it is not one.
std::expected<Json, Error> event_target(const Json& value);

std::shared_ptr<Plugin> make_event_plugin();
}  // namespace dn::core

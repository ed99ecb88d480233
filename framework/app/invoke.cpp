/*
 * Headers are found and replaced by name in any ASCII case, and a call's answer goes out at most
 * once through the shared slot of CallAnswer. The slot's destructor sends kNoAnswer when nothing
 * was sent. The worker helpers run command code on the app's pool and turn an escaping exception
 * into an Err answer through thrown_answer, which must run inside a catch block.
 */
#include "framework/app/invoke.hpp"

#include <strings.h>

#include <exception>

namespace dn {
const std::string* find_header(const std::vector<std::pair<std::string, std::string>>& headers,
                               std::string_view name) {
  for (const auto& [k, v] : headers) {
    // Sizes are compared first so that strncasecmp covers whole names: "Accept" matches "accept"
    // but not "Accepts".
    if (k.size() == name.size() && strncasecmp(k.data(), name.data(), k.size()) == 0) return &v;
  }
  return nullptr;
}

const std::string* Headers::find(std::string_view name) const {
  return find_header(entries_, name);
}

void Headers::set(std::string name, std::string value) {
  for (auto& [k, v] : entries_) {
    // A match keeps the name as it was first written and only takes the new value.
    if (k.size() == name.size() && strncasecmp(k.data(), name.data(), k.size()) == 0) {
      v = std::move(value);
      return;
    }
  }
  entries_.emplace_back(std::move(name), std::move(value));
}

void CallAnswer::respond(InvokeResponse response) const {
  if (!slot_) return;
  bool expected = false;
  // Only the call that turns done from false to true delivers; withhold sets done too, so answers
  // after it are dropped.
  if (!slot_->done.compare_exchange_strong(expected, true)) return;
  if (slot_->sink) slot_->sink(std::move(response));
}

CallAnswer::Slot::~Slot() {
  if (done.load() || !sink) return;
  try {
    sink(InvokeResponse::err(Json(std::string(kNoAnswer))));
  } catch (...) {
    // A sink that cannot deliver has nobody left to tell.
  }
}
InvokeResponse thrown_answer() {
  try {
    throw;
  } catch (const std::exception& e) {
    return InvokeResponse::err(Json(std::string(e.what())));
  } catch (...) {
    return InvokeResponse::err(Json("the command failed"));
  }
}

void run_on_worker(const AppHandle& app, CallAnswer reply, std::function<void()> task) {
  app.spawn([reply = std::move(reply), task = std::move(task)]() mutable {
    try {
      task();
    } catch (...) {
      reply.respond(thrown_answer());
    }
  });
}

void answer_on_worker(Invoke& invoke, std::function<InvokeResponse(Invoke&)> body) {
  AppHandle app = invoke.app;
  app.spawn([invoke = std::move(invoke), body = std::move(body)]() mutable {
    InvokeResponse response;
    try {
      response = body(invoke);
    } catch (...) {
      response = thrown_answer();
    }
    CallAnswer reply = std::move(invoke.reply);
    invoke = Invoke();
    reply.respond(std::move(response));
  });
}
}  // namespace dn

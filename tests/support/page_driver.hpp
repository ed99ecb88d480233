#pragma once
// Driving a page of the GTK backend from native code, for the end-to-end
// tests: run an async script body in a web view and wait for its result,
// turning the main loop meanwhile.
#include <chrono>
#include <expected>
#include <functional>
#include <string>
#include <vector>

#include "framework/app/backend.hpp"
#include "framework/base/error.hpp"

namespace dn::test {
// Runs `body` as the body of an async function in the page of the web view
// and returns its result as JSON text ("null" for undefined), or the text
// of the exception it threw, or "timeout".
std::expected<std::string, Error> run_page_function(
    Backend& backend, const std::string& webview, const std::string& body,
    std::chrono::milliseconds timeout = std::chrono::seconds(10));

// Records every text that a page posts on the script-message road, in any
// web view, while it lives, and the origin it came with; main thread.
class PostedTexts {
 public:
  PostedTexts();
  ~PostedTexts();
  PostedTexts(const PostedTexts&) = delete;
  PostedTexts& operator=(const PostedTexts&) = delete;
  const std::vector<std::string>& texts() const { return texts_; }
  const std::vector<std::string>& origins() const { return origins_; }

 private:
  unsigned signal_ = 0;
  unsigned long hook_ = 0;
  std::vector<std::string> texts_;
  std::vector<std::string> origins_;
};

// Turns the main loop for the given time.
void turn_loop_for(std::chrono::milliseconds duration);

// Turns the main loop until pred holds or the time is up; pred's last value.
bool turn_loop_until(const std::function<bool()>& pred, std::chrono::milliseconds timeout);
}  // namespace dn::test

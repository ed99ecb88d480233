#pragma once
// Which document of which web view a call came from, or what is sent is for.
#include <compare>
#include <cstdint>
#include <string>

namespace dn {
// A document shown in a web view: the view's label and the number that the
// backend gave the document when the view's main frame took it up (0: none
// known). What the program sends to a page is meant for one document and
// reaches only that one.
struct PageDocument {
  std::string webview;
  std::uint64_t document = 0;
  friend auto operator<=>(const PageDocument&, const PageDocument&) = default;

  // Whether this document ended when its web view took up `now`.
  bool ended_by(const PageDocument& now) const {
    return webview == now.webview && document != now.document;
  }
};
}  // namespace dn

#pragma once
// The GTK 3 + WebKitGTK backend.
#include <memory>
#include <string>

#include "framework/app/backend.hpp"

typedef struct _WebKitWebView WebKitWebView;

namespace dn::gtk {
std::unique_ptr<Backend> make_backend();
// The web view of that label in a GTK backend; null for none or another backend.
WebKitWebView* web_view(Backend& backend, const std::string& label);
}

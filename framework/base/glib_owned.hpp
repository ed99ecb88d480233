#pragma once
// Owners of what GLib and the libraries built on it hand over: each frees
// or unrefs its object once, when the owner goes.
#include <glib-object.h>
#include <glib.h>

#include <memory>
#include <string>

namespace dn {
template <auto Free>
struct FreeWith {
  template <class T>
  void operator()(T* object) const {
    if (object) Free(object);
  }
};

// An object freed by `Free`, e.g. GOwned<WebKitUserScript, webkit_user_script_unref>.
template <class T, auto Free>
using GOwned = std::unique_ptr<T, FreeWith<Free>>;

// A reference to a GObject, dropped with the owner.
template <class T>
using GRef = GOwned<T, g_object_unref>;
using GText = GOwned<char, g_free>;
using GErrorOwned = GOwned<GError, g_error_free>;
using GBytesRef = GOwned<GBytes, g_bytes_unref>;

// The error's message, or `otherwise` when there is none.
inline std::string message_of(const GErrorOwned& error, const char* otherwise) {
  return error && error->message ? error->message : otherwise;
}
}  // namespace dn

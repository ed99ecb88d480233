#pragma once
// What the web process extension and the web view agree on.

namespace dn::gtk {
// The extension's file, found in its own folder.
inline constexpr const char* kBridgeExtensionFile = "libdunmar-bridge.so";
// The name of the messages that carry a posted text and its document's address.
inline constexpr const char* kBridgeMessageName = "dn-bridge-ipc";
// The window property under which a main frame's document finds its posting
// function, until the page scripts take it.
inline constexpr const char* kBridgePostFunction = "__BRIDGE_POST_MESSAGE__";
}  // namespace dn::gtk

#pragma once
// What the web process extension and the web view agree on.
//
// Every document that a page's main frame shows gets a number when its
// window is made, unique in the program's run, and the view hears of it at
// once. Posted texts go to the view with the number and the origin of the
// document that posted them. Scheme requests carry the number of the
// document the main frame shows when they start, and before the first of
// them the view hears of the origin that document holds. Scripts that the
// view sends run only in the document whose number they carry.

namespace dn::gtk {
// The extension's file, found in its own folder.
inline constexpr const char* kBridgeExtensionFile = "libdunmar-bridge.so";
// To the view: the main frame shows a new document, "(t)" its number.
inline constexpr const char* kDocumentMessageName = "dn-bridge-document";
// To the view: a posted text, "(tss)" the document's number, its origin and the text.
inline constexpr const char* kBridgeMessageName = "dn-bridge-ipc";
// To the view, before a document's first scheme request: "(ts)" its number
// and the origin it holds.
inline constexpr const char* kOriginMessageName = "dn-bridge-origin";
// To the page: a script to run, "(ts)" the number of the document meant and the script.
inline constexpr const char* kRunScriptMessageName = "dn-bridge-run";
// The query key, on `ipc` request addresses alone, whose value is the
// number of the document that the main frame shows, in base 36. Both are
// short, as a longer address makes each request cost more.
inline constexpr const char* kDocumentQuery = "doc";
inline constexpr int kDocumentQueryBase = 36;
// The window properties under which a main frame's document finds its
// posting function and the query of its `ipc` addresses, until the page
// scripts take them.
inline constexpr const char* kBridgePostFunction = "__BRIDGE_POST_MESSAGE__";
inline constexpr const char* kBridgeQuery = "__BRIDGE_IPC_QUERY__";
}  // namespace dn::gtk

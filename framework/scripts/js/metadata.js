// The labels of the window and web view that host this page.
window.__BRIDGE_INTERNALS__.metadata = {
  currentWindow: { label: /*@WINDOW_LABEL@*/ },
  currentWebview: { label: /*@WEBVIEW_LABEL@*/ },
};

// Printing goes through the web view's print command.
window.print = function print() {
  return window.__BRIDGE_INTERNALS__.invoke('plugin:webview|print');
};

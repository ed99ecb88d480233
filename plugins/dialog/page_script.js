// alert and confirm become calls of the dialog commands.
window.alert = function alert(message) {
  window.__BRIDGE_INTERNALS__.invoke('plugin:dialog|message', {
    message: message == null ? '' : message.toString(),
  });
};
window.confirm = function confirm(message) {
  return window.__BRIDGE_INTERNALS__.invoke('plugin:dialog|confirm', {
    message: message == null ? '' : message.toString(),
  });
};

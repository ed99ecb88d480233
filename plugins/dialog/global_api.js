// The `dialog` namespace of the page API.
if ('__BRIDGE__' in window) {
  var __BRIDGE_PLUGIN_DIALOG__ = (function () {
    'use strict';
    const invoke = (cmd, args) => window.__BRIDGE_INTERNALS__.invoke(cmd, args);

    async function open(options = {}) {
      if (typeof options === 'object') Object.freeze(options);
      return invoke('plugin:dialog|open', { options });
    }
    async function save(options = {}) {
      if (typeof options === 'object') Object.freeze(options);
      return invoke('plugin:dialog|save', { options });
    }
    function messageOptions(options) {
      return typeof options === 'string' ? { title: options } : options || {};
    }
    async function message(text, options) {
      const o = messageOptions(options);
      return invoke('plugin:dialog|message', {
        message: text.toString(),
        title: o.title && o.title.toString(),
        kind: o.kind,
        okButtonLabel: o.okLabel && o.okLabel.toString(),
        buttons: o.buttons,
      });
    }
    // A question with two buttons; `yes` and `no` name their argument keys.
    function question(cmd, yes, no, text, options, labels) {
      const o = messageOptions(options);
      return invoke(cmd, {
        message: text.toString(),
        title: o.title && o.title.toString(),
        kind: o.kind,
        [yes]: (o.okLabel && o.okLabel.toString()) || labels[0],
        [no]: (o.cancelLabel && o.cancelLabel.toString()) || labels[1],
      });
    }
    async function ask(text, options) {
      return question('plugin:dialog|ask', 'yesButtonLabel', 'noButtonLabel', text, options, ['Yes', 'No']);
    }
    async function confirm(text, options) {
      return question('plugin:dialog|confirm', 'okButtonLabel', 'cancelButtonLabel', text, options, ['Ok', 'Cancel']);
    }
    return { ask, confirm, message, open, save };
  })();
  Object.defineProperty(window.__BRIDGE__, 'dialog', { value: __BRIDGE_PLUGIN_DIALOG__, enumerable: true });
}

// The bridge object's pattern, ipc and core members and the event delivery
// function.
(function () {
  const internals = window.__BRIDGE_INTERNALS__;

  function deepFreeze(value) {
    for (const key of Object.getOwnPropertyNames(value)) {
      const member = value[key];
      if (member !== null && typeof member === 'object') deepFreeze(member);
    }
    return Object.freeze(value);
  }

  Object.defineProperty(internals, '__BRIDGE_PATTERN__', {
    value: deepFreeze({ pattern: /*@PATTERN@*/ }),
  });
  Object.defineProperty(internals, 'ipc', {
    value: Object.freeze(function ipc(message) {
      internals.postMessage(message);
    }),
  });

  const callbacks = new Map();

  function freshId() {
    const cell = new Uint32Array(1);
    do {
      window.crypto.getRandomValues(cell);
    } while (callbacks.has(cell[0]));
    return cell[0];
  }

  function transformCallback(callback, once = false) {
    const id = freshId();
    callbacks.set(
      id,
      once
        ? (data) => {
            callbacks.delete(id);
            return callback && callback(data);
          }
        : (data) => callback && callback(data),
    );
    return id;
  }

  function unregisterCallback(id) {
    callbacks.delete(id);
  }

  function runCallback(id, data) {
    const callback = callbacks.get(id);
    if (callback) {
      callback(data);
    } else {
      console.warn(`[bridge] no callback registered under id ${id}; the page may have been reloaded while a call was outstanding`);
    }
  }

  function convertFileSrc(filePath, protocol = 'asset') {
    return `${protocol}://localhost/${encodeURIComponent(filePath)}`;
  }

  // Calls made before `ipc` exists wait here, in order.
  const early = [];
  let waiting = null;

  function fail(message, reason) {
    const onError = callbacks.get(message.error);
    callbacks.delete(message.callback);
    if (onError) onError(reason);
  }

  function send(message) {
    try {
      internals.ipc(message);
    } catch (reason) {
      fail(message, reason);
    }
  }

  function invoke(cmd, payload = {}, options) {
    return new Promise((resolve, reject) => {
      const callback = transformCallback((data) => {
        callbacks.delete(error);
        resolve(data);
      }, true);
      const error = transformCallback((data) => {
        callbacks.delete(callback);
        reject(data);
      }, true);
      const message = { cmd, callback, error, payload, options };
      if (typeof internals.ipc === 'function') {
        send(message);
        return;
      }
      early.push(message);
      if (waiting === null) {
        waiting = setInterval(() => {
          if (typeof internals.ipc !== 'function') return;
          clearInterval(waiting);
          waiting = null;
          for (const queued of early.splice(0)) send(queued);
        }, 50);
      }
    });
  }

  Object.assign(internals, {
    convertFileSrc,
    transformCallback,
    unregisterCallback,
    runCallback,
    callbacks,
    invoke,
  });

  Object.defineProperty(window, '__internal_unstable_listeners_function_id__', {
    value: function deliverEvent(eventData, ids) {
      const all = window.__internal_unstable_listeners_object_id__;
      const listeners = all && all[eventData.event];
      if (!listeners) return;
      for (const id of ids) {
        const record = listeners[id];
        if (record) internals.runCallback(record.handlerId, { ...eventData, id });
      }
    },
  });
})();

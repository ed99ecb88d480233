// Sends one call message to the native side: by the `ipc` scheme while it
// works on this page, by script message once it has failed. The key lives in
// this closure only.
(function () {
  const invokeKey = /*@INVOKE_KEY@*/;
  const internals = window.__BRIDGE_INTERNALS__;
  const fetchRequest = window.fetch.bind(window);
  let schemeFailed = false;

  function isBytes(value) {
    return value instanceof ArrayBuffer || ArrayBuffer.isView(value);
  }

  function byteArray(value) {
    if (value instanceof ArrayBuffer) return Array.from(new Uint8Array(value));
    return Array.from(new Uint8Array(value.buffer, value.byteOffset, value.byteLength));
  }

  // JSON form of a payload at any depth.
  function replacer(_key, value) {
    if (value instanceof Map) return Object.fromEntries(value);
    if (value instanceof Uint8Array || value instanceof ArrayBuffer) return byteArray(value);
    if (typeof Headers !== 'undefined' && value instanceof Headers) {
      return Object.fromEntries(value.entries());
    }
    if (value !== null && typeof value === 'object' && typeof value.__BRIDGE_TO_IPC_KEY__ === 'function') {
      return value.__BRIDGE_TO_IPC_KEY__();
    }
    return value;
  }

  function requestBody(payload) {
    if (isBytes(payload)) return [payload, 'application/octet-stream'];
    // An array of byte numbers travels as those bytes.
    if (Array.isArray(payload)) return [new Uint8Array(payload), 'application/octet-stream'];
    return [JSON.stringify(payload, replacer), 'application/json'];
  }

  function answerValue(response) {
    const type = (response.headers.get('Content-Type') || '')
      .split(',')[0].split(';')[0].trim().toLowerCase();
    if (type === 'application/json') return response.json();
    if (type === 'text/plain') return response.text();
    return response.arrayBuffer();
  }

  function sendByScriptMessage(message) {
    const { cmd, callback, error, payload, options } = message;
    const text = JSON.stringify(
      {
        cmd,
        callback,
        error,
        options: { ...options, customProtocolIpcBlocked: schemeFailed },
        payload: isBytes(payload) ? byteArray(payload) : payload,
        __BRIDGE_INVOKE_KEY__: invokeKey,
      },
      replacer,
    );
    window.ipc.postMessage(text);
  }

  function postMessage(message) {
    if (schemeFailed) {
      sendByScriptMessage(message);
      return;
    }
    const { cmd, callback, error, payload, options } = message;
    const [body, contentType] = requestBody(payload);
    const headers = new Headers((options && options.headers) || {});
    headers.set('Content-Type', contentType);
    headers.set('Bridge-Callback', String(callback));
    headers.set('Bridge-Error', String(error));
    headers.set('Bridge-Invoke-Key', invokeKey);
    fetchRequest('ipc://localhost/' + encodeURIComponent(cmd), { method: 'POST', body, headers }).then(
      (response) => {
        const target = response.headers.get('Bridge-Response') === 'ok' ? callback : error;
        // The call reached the native side: an unreadable answer fails the
        // call and is never sent again.
        answerValue(response).then(
          (value) => internals.runCallback(target, value),
          (reason) => internals.runCallback(error, String(reason)),
        );
      },
      () => {
        if (!schemeFailed) {
          schemeFailed = true;
          console.warn('IPC custom protocol failed, the bridge will use the script message interface instead');
        }
        sendByScriptMessage(message);
      },
    );
  }

  Object.defineProperty(internals, 'postMessage', { value: postMessage });
})();

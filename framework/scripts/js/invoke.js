// Sends one call message to the native side: by the `ipc` scheme while it
// works on this page, by script message once it has failed. The key lives in
// this closure only. Page code that replaces a built-in or a prototype's
// member never sees it: everything used here is taken when the script starts,
// before any page code runs, and is called through those copies; the objects
// that carry the key have no prototype, and the key joins the message text
// only after the payload has been written.
(function () {
  const invokeKey = /*@INVOKE_KEY@*/;
  const internals = window.__BRIDGE_INTERNALS__;
  const apply = Reflect.apply;
  const fetchRequest = window.fetch;
  const postText = window.ipc.postMessage;
  const requestQuery = window.ipc.requestQuery;
  const stringify = JSON.stringify;
  const encodeComponent = encodeURIComponent;
  const toText = String;
  const isArray = Array.isArray;
  const arrayFrom = Array.from;
  const fromEntries = Object.fromEntries;
  const isView = ArrayBuffer.isView;
  const hasInstance = Function.prototype[Symbol.hasInstance];
  const BytesArray = Uint8Array;
  const BufferType = ArrayBuffer;
  const MapType = Map;
  const BlobType = Blob;
  const blobBytes = Blob.prototype.arrayBuffer;
  const HeadersType = Headers;
  const headerEntries = Headers.prototype.entries;
  const headerGet = Headers.prototype.get;
  const responseHeaders = Object.getOwnPropertyDescriptor(Response.prototype, 'headers').get;
  const readJson = Response.prototype.json;
  const readText = Response.prototype.text;
  const readBuffer = Response.prototype.arrayBuffer;
  const then = Promise.prototype.then;
  const split = String.prototype.split;
  const trim = String.prototype.trim;
  const lowerCase = String.prototype.toLowerCase;
  const sliceText = String.prototype.slice;
  // The script message's text begins with the key; the rest of the message follows.
  const keyField = '{"__BRIDGE_INVOKE_KEY__":' + stringify(invokeKey) + ',';
  // The headers the bridge sets itself, which a call's own headers never replace.
  const ownHeaders = {
    __proto__: null, 'content-type': 1, 'bridge-callback': 1, 'bridge-error': 1, 'bridge-invoke-key': 1, 'bridge-body-length': 1,
  };
  let schemeFailed = false;

  function isA(type, value) {
    return apply(hasInstance, type, [value]);
  }

  function isBytes(value) {
    return isA(BufferType, value) || isView(value);
  }

  function byteArray(value) {
    if (isA(BufferType, value)) return arrayFrom(new BytesArray(value));
    return arrayFrom(new BytesArray(value.buffer, value.byteOffset, value.byteLength));
  }

  // JSON form of a payload at any depth.
  function replacer(_key, value) {
    if (value === null || typeof value !== 'object') return value;
    if (isA(MapType, value)) return fromEntries(value);
    if (isA(BytesArray, value) || isA(BufferType, value)) return byteArray(value);
    if (isA(HeadersType, value)) return fromEntries(apply(headerEntries, value, []));
    if (typeof value.__BRIDGE_TO_IPC_KEY__ === 'function') {
      return value.__BRIDGE_TO_IPC_KEY__();
    }
    return value;
  }

  // The body, its content type and its length: in bytes for bytes, in
  // characters for JSON text, which for most text is its length in bytes.
  // The native side, which WebKit tells no length, sizes its buffer by it.
  function requestBody(payload) {
    if (isBytes(payload)) return [payload, 'application/octet-stream', payload.byteLength];
    // An array of byte numbers travels as those bytes.
    if (isArray(payload)) return [new BytesArray(payload), 'application/octet-stream', payload.length];
    const text = stringify(payload, replacer);
    return [text, 'application/json', text === undefined ? 0 : text.length];
  }

  // The request headers, as a plain object without prototype: the call's own
  // (read as the Headers constructor reads them, so names come in lower
  // case) without any of the bridge's, then the bridge's own.
  function requestHeaders(extra, contentType, length, callback, error) {
    const headers = { __proto__: null };
    if (extra) {
      const pairs = arrayFrom(apply(headerEntries, new HeadersType(extra), []));
      for (let i = 0; i < pairs.length; ++i) {
        const name = pairs[i][0];
        if (!ownHeaders[name]) headers[name] = pairs[i][1];
      }
    }
    headers['Content-Type'] = contentType;
    headers['Bridge-Callback'] = toText(callback);
    headers['Bridge-Error'] = toText(error);
    headers['Bridge-Invoke-Key'] = invokeKey;
    headers['Bridge-Body-Length'] = toText(length);
    return headers;
  }

  function answerValue(response) {
    const header = apply(headerGet, apply(responseHeaders, response, []), ['Content-Type']) || '';
    const type = apply(lowerCase, apply(trim, apply(split, apply(split, header, [','])[0], [';'])[0], []), []);
    if (type === 'application/json') return apply(readJson, response, []);
    if (type === 'text/plain') return apply(readText, response, []);
    return apply(readBuffer, response, []);
  }

  function sendByScriptMessage(message) {
    const { cmd, callback, error, payload, options } = message;
    const text = stringify(
      {
        __proto__: null,
        cmd,
        callback,
        error,
        options: { __proto__: null, ...options, customProtocolIpcBlocked: schemeFailed },
        payload: isBytes(payload) ? byteArray(payload) : payload,
      },
      replacer,
    );
    apply(postText, undefined, [keyField + apply(sliceText, text, [1])]);
  }

  function postMessage(message) {
    // A Blob (a File too) goes as its bytes, once they are read.
    if (isA(BlobType, message.payload)) {
      apply(then, apply(blobBytes, message.payload, []), [
        (bytes) => postMessage({ ...message, payload: bytes }),
        (reason) => internals.runCallback(message.error, toText(reason)),
      ]);
      return;
    }
    if (schemeFailed) {
      sendByScriptMessage(message);
      return;
    }
    const { cmd, callback, error, payload, options } = message;
    const body = requestBody(payload);
    const headers = requestHeaders(options && options.headers, body[1], body[2], callback, error);
    const request = apply(fetchRequest, window, [
      'ipc://localhost/' + encodeComponent(cmd) + requestQuery,
      { __proto__: null, method: 'POST', body: body[0], headers },
    ]);
    apply(then, request, [
      (response) => {
        const target = apply(headerGet, apply(responseHeaders, response, []), ['Bridge-Response']) === 'ok' ? callback : error;
        // The call reached the native side: an unreadable answer fails the
        // call and is never sent again.
        apply(then, answerValue(response), [
          (value) => internals.runCallback(target, value),
          (reason) => internals.runCallback(error, toText(reason)),
        ]);
      },
      () => {
        if (!schemeFailed) {
          schemeFailed = true;
          // The page's console as it is now, as page code may collect what it
          // is told; the warning carries nothing of the call.
          console.warn('IPC custom protocol failed, the bridge will use the script message interface instead');
        }
        sendByScriptMessage(message);
      },
    ]);
  }

  Object.defineProperty(internals, 'postMessage', { value: postMessage });
})();

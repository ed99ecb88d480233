// The web view's message road: one text per call, handed to the function
// that the web process gives the main frame's document (the native side
// learns that document's address with it); what is not a text is not sent.
// With it comes the query that the web process wants on this document's
// `ipc` addresses: written by the page scripts, it leaves the request as it
// is. Both are taken off the window here, before any page code runs.
(function () {
  const post = window.__BRIDGE_POST_MESSAGE__;
  const query = window.__BRIDGE_IPC_QUERY__;
  delete window.__BRIDGE_POST_MESSAGE__;
  delete window.__BRIDGE_IPC_QUERY__;
  const requestQuery = typeof query === 'string' ? query : '';
  Object.defineProperty(window, 'ipc', {
    value: Object.freeze({
      postMessage: (message) => {
        if (typeof post !== 'function') throw new Error('the script message road is not available on this page');
        if (typeof message === 'string') post(message);
      },
      requestQuery,
    }),
  });
})();

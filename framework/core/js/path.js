// The platform's path separators, for the page API.
Object.defineProperty(window.__BRIDGE_INTERNALS__.plugins, 'path', {
  value: Object.freeze({ sep: '/', delimiter: ':' }),
});

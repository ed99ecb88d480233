#!/usr/bin/env node
// Writes tests/fixtures/url_pattern_cases.json: for each pattern the
// components an independent URL Pattern implementation compiles it to (or
// that it refuses it), and whether each address matches.
//
// Not run by CI. To regenerate, outside the repository:
//   npm install --prefix /tmp/url-pattern-oracle urlpattern-polyfill
//   NODE_PATH=/tmp/url-pattern-oracle/node_modules node scripts/gen-url-pattern-fixture.cjs
const fs = require("fs");
const path = require("path");
const { URLPattern } = require("urlpattern-polyfill");

// Only syntax the C++ matcher supports (fixed text and `*`), plus patterns
// that the standard itself refuses.
const patterns = [
  "https://app.dunmar.io/*",
  "https://app.dunmar.io",
  "https://app.dunmar.io/app/os/*",
  "https://app.dunmar.io/app/os/",
  "HTTPS://App.Dunmar.IO/*",
  "https://app.dunmar.io:443/*",
  "HTTPS://app.dunmar.io:443/*",
  "https://app.dunmar.io:8443/*",
  "http://localhost:5173/app/os/*",
  "http://localhost:80/*",
  "https://*.dunmar.io/*",
  "*://app.dunmar.io/*",
  "https://app.dunmar.io:*/*",
  "https://app.dunmar.io?x=1",
  "https://app.dunmar.io/?x=*",
  "https://app.dunmar.io/#top",
  "https://app.dunmar.io/a*b*c",
  "https://app.dunmar.io/a/../b/*",
  "https://app.dunmar.io/a/./b/*",
  "https://app.dunmar.io/*/../x",
  "https://app.dunmar.io/a b/*",
  "https://app.dunmar.io/caf\u00e9/*",
  "https://app.dunmar.io/x?a b'*",
  "https://app.dunmar.io/x#a b`*",
  "https://user@app.dunmar.io/*",
  "https://u:1@app.dunmar.io/*",
  "https://127.0.0.1:8080/*",
  "wss://app.dunmar.io/*",
  "file:///tmp/*",
  "/app/os/*",
  "https://app.dunmar.io:99999/*",
  "https://app dunmar.io/*",
  "https://app.dunmar.io/x+",
  "https://app.dunmar.io/x?a?b",
];

const addresses = [
  "https://app.dunmar.io/",
  "https://app.dunmar.io/app/os/",
  "https://app.dunmar.io/app/os/index.html?x=1#top",
  "https://app.dunmar.io/x?a%20b%27c",
  "https://app.dunmar.io/x#a%20b%60c",
  "https://APP.dunmar.io/app/os/",
  "https://app.dunmar.io:443/app/os/",
  "https://app.dunmar.io:8443/app/os/",
  "http://app.dunmar.io/app/os/",
  "wss://app.dunmar.io/socket",
  "https://evil.example/app/os/",
  "https://app.dunmar.io.evil.example/",
  "https://sub.app.dunmar.io/",
  "https://cdn.dunmar.io/a.js",
  "https://user@app.dunmar.io/",
  "https://u:1@app.dunmar.io/",
  "https://app.dunmar.io/a/b/z",
  "https://app.dunmar.io/b/z",
  "https://app.dunmar.io/a%20b/z",
  "https://app.dunmar.io/caf%C3%A9/menu",
  "https://app.dunmar.io/aXbYc",
  "https://app.dunmar.io/abc",
  "https://app.dunmar.io/acb",
  "https://app.dunmar.io/q/x",
  "https://app.dunmar.io/?x=1",
  "https://app.dunmar.io/?x=2",
  "http://localhost:5173/app/os/",
  "http://localhost/",
  "https://127.0.0.1:8080/",
  "file:///tmp/a.txt",
];

const names = ["protocol", "username", "password", "hostname", "port", "pathname", "search", "hash"];
const cases = patterns.map((pattern) => {
  let compiled;
  try {
    compiled = new URLPattern(pattern);
  } catch (e) {
    return { pattern, error: String(e.message) };
  }
  const components = {};
  for (const n of names) components[n] = compiled[n];
  const matches = {};
  for (const a of addresses) matches[a] = compiled.test(a);
  return { pattern, components, matches };
});

const out = path.join(__dirname, "..", "tests", "fixtures", "url_pattern_cases.json");
fs.writeFileSync(out, JSON.stringify({ oracle: "urlpattern-polyfill", cases }, null, 2) + "\n");
console.log(`wrote ${cases.length} patterns x ${addresses.length} addresses to ${out}`);

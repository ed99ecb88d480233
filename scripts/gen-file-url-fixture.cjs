#!/usr/bin/env node
// Writes tests/fixtures/file_url_cases.json: for each text, whether node's
// URL parser reads it as a file URL and, when it does, the host and the
// path it gives.
//
// Not run by CI. To regenerate: node scripts/gen-file-url-fixture.cjs
const fs = require("fs");
const path = require("path");

const inputs = [
  "file:///home/u/Dunmar/a.txt",
  "file:///home/u/Dunmar/a/../b",
  "file:///home/u/Dunmar\\..\\secret.txt",
  "file://D\\inside.txt",
  "file:\\\\\\home\\u\\x",
  "file:/\\home/x",
  "file://localhost/a/b",
  "file://LOCALHOST/a/b",
  "file://loc%61lhost/a",
  "file://host/a",
  "file://HOST.example/a",
  "file://127.0.0.1/a",
  "file://0x7f.1/a",
  "file://999.1.1.1/a",
  "file://[::1]/a",
  "file://[::1/a",
  "file://a b/x",
  "file://a%20b/x",
  "file://a^b/x",
  "file://user@host/x",
  "file://\uff4c\uff4f\uff43\uff41\uff4c\uff48\uff4f\uff53\uff54/x",
  "file://%zz/x",
  "file://a%/x",
  "file://1.2.3/x",
  "file://0x100000000/x",
  "file://a.b.1/x",
  "file://a..b/x",
  "file://../x",
  "file://%2e/x",
  "file://host/C|/x",
  "file:/C|/..",
  "file://C:/../x",
  "file:///a/\t/b/\nc\r/d",
  "file:///a\t\t/b",
  "fi\tle:///a",
  "  file:///a/b  ",
  "\u0001file:///a\u001f",
  "file:///a b/c",
  "file:///a%20b/c",
  "file:///a%2fb/c",
  "file:///a/%2e/b",
  "file:///a/%2E%2e/b",
  "file:///a/.%2e/b",
  "file:///a/%2e./b",
  "file:///a/b/..",
  "file:///a/b/.",
  "file:///a/b/%2e",
  "file:///..",
  "file:///../../x",
  "file:///a/...",
  "file:///a/..b",
  "file:///a?q=1#f",
  "file:///a#f/../b",
  "file:///a/b?x/../y",
  "file:///a/%00b",
  "file:///a/\u0000b",
  "file:///a\"<>`{}^|/x",
  "file:///caf\u00e9/x",
  "file:///%e9/x",
  "file:///%/x",
  "file:///%zz/x",
  "file:///C:/x",
  "file:///C|/x",
  "file:///C:/../../x",
  "file:///C:/a/../..",
  "file://C:/x",
  "file://C|/x",
  "file://C:",
  "file:C:/x",
  "file:C|\\x",
  "file:/C:/x",
  "file:///c:/x",
  "file:///C:",
  "file:///C:x/y",
  "file:///ab:/x",
  "file:///1:/x",
  "file:///x/C:/y",
  "file://host/C:/x",
  "file://localhost/C:/x",
  "file:x",
  "file:x/../y",
  "file:",
  "file:/",
  "file://",
  "file:///",
  "file:////x",
  "file://///x//y",
  "FILE:///A/B",
  "File://Host/A",
  "file:?q",
  "file:#f",
  "file://host?q",
  "file://host#f",
  "file://host",
  "file:%2e%2e/x",
  "https://localhost/x",
  "/home/u/x",
  "C:/x",
];

const cases = inputs.map((input) => {
  const trimmed = input.replace(/^[\u0000-\u0020]+|[\u0000-\u0020]+$/g, "");
  if (!/^file:/i.test(trimmed.replace(/[\t\n\r]/g, ""))) return { input, file: false };
  let url;
  try {
    url = new URL(input);
  } catch {
    return { input, valid: false };
  }
  if (url.protocol !== "file:") return { input, file: false };
  return { input, valid: true, host: url.hostname, path: url.pathname };
});

const out = path.join(__dirname, "..", "tests", "fixtures", "file_url_cases.json");
fs.writeFileSync(out, JSON.stringify(cases, null, 1) + "\n");
console.log(`wrote ${cases.length} cases to ${out}`);

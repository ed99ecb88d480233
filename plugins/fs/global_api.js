// The `fs` namespace of the page API.
if ('__BRIDGE__' in window) {
  var __BRIDGE_PLUGIN_FS__ = (function () {
    'use strict';
    const internals = () => window.__BRIDGE_INTERNALS__;
    const invoke = (cmd, args, options) => internals().invoke(cmd, args, options);
    const { Resource, Channel } = window.__BRIDGE__.core;
    const BaseDirectory = window.__BRIDGE__.path.BaseDirectory;
    const SeekMode = Object.freeze({ Start: 0, Current: 1, End: 2 });

    // A path as the commands take it: text, or the text of a file URL.
    function pathText(path) {
      if (path instanceof URL) {
        if (path.protocol !== 'file:') throw new TypeError('Must be a file URL.');
        return path.toString();
      }
      return path;
    }

    function toBytes(answer) {
      return answer instanceof ArrayBuffer ? new Uint8Array(answer) : Uint8Array.from(answer);
    }

    function fileInfo(info) {
      const date = (ms) => (ms === null || ms === undefined ? null : new Date(ms));
      return { ...info, mtime: date(info.mtime), atime: date(info.atime), birthtime: date(info.birthtime) };
    }

    class FileHandle extends Resource {
      async read(buffer) {
        if (buffer.byteLength === 0) return 0;
        const data = toBytes(await invoke('plugin:fs|read', { rid: this.rid, len: buffer.byteLength }));
        buffer.set(data.subarray(0, buffer.byteLength));
        return data.byteLength === 0 ? null : data.byteLength;
      }
      seek(offset, whence) {
        return invoke('plugin:fs|seek', { rid: this.rid, offset, whence });
      }
      async stat() {
        return fileInfo(await invoke('plugin:fs|fstat', { rid: this.rid }));
      }
      truncate(len) {
        return invoke('plugin:fs|ftruncate', { rid: this.rid, len });
      }
      write(data) {
        return invoke('plugin:fs|write', { rid: this.rid, data });
      }
    }

    async function create(path, options) {
      return new FileHandle(await invoke('plugin:fs|create', { path: pathText(path), options }));
    }
    async function open(path, options) {
      return new FileHandle(await invoke('plugin:fs|open', { path: pathText(path), options }));
    }
    async function copyFile(fromPath, toPath, options) {
      await invoke('plugin:fs|copy_file', { fromPath: pathText(fromPath), toPath: pathText(toPath), options });
    }
    async function mkdir(path, options) {
      await invoke('plugin:fs|mkdir', { path: pathText(path), options });
    }
    async function readDir(path, options) {
      return invoke('plugin:fs|read_dir', { path: pathText(path), options });
    }
    async function readFile(path, options) {
      return toBytes(await invoke('plugin:fs|read_file', { path: pathText(path), options }));
    }
    async function readTextFile(path, options) {
      const answer = await invoke('plugin:fs|read_text_file', { path: pathText(path), options });
      const bytes = answer instanceof ArrayBuffer ? answer : Uint8Array.from(answer);
      return new TextDecoder((options && options.encoding) || 'utf-8').decode(bytes);
    }
    async function readTextFileLines(path, options) {
      const text = await readTextFile(path, options);
      const lines = text.split('\n');
      if (lines.length > 0 && lines[lines.length - 1] === '') lines.pop();
      return lines.map((line) => (line.endsWith('\r') ? line.slice(0, -1) : line))[Symbol.iterator]();
    }
    async function remove(path, options) {
      await invoke('plugin:fs|remove', { path: pathText(path), options });
    }
    async function rename(oldPath, newPath, options) {
      await invoke('plugin:fs|rename', { oldPath: pathText(oldPath), newPath: pathText(newPath), options });
    }
    async function stat(path, options) {
      return fileInfo(await invoke('plugin:fs|stat', { path: pathText(path), options }));
    }
    async function lstat(path, options) {
      return fileInfo(await invoke('plugin:fs|lstat', { path: pathText(path), options }));
    }
    async function truncate(path, len, options) {
      await invoke('plugin:fs|truncate', { path: pathText(path), len, options });
    }
    async function writeFile(path, data, options) {
      await invoke('plugin:fs|write_file', data, {
        headers: { path: encodeURIComponent(pathText(path)), options: JSON.stringify(options) },
      });
    }
    async function writeTextFile(path, data, options) {
      const body = new TextEncoder().encode(data);
      await invoke('plugin:fs|write_text_file', body, {
        headers: { path: encodeURIComponent(pathText(path)), options: JSON.stringify(options) },
      });
    }
    async function exists(path, options) {
      return invoke('plugin:fs|exists', { path: pathText(path), options });
    }
    async function size(path) {
      return invoke('plugin:fs|size', { path: pathText(path) });
    }
    async function watchWith(paths, cb, options, delayMs) {
      const onEvent = new Channel();
      onEvent.onmessage = cb;
      const rid = await invoke('plugin:fs|watch', {
        paths: [].concat(paths).map(pathText),
        options: { ...options, delayMs },
        onEvent,
      });
      return () => invoke('plugin:fs|unwatch', { rid });
    }
    function watch(paths, cb, options = {}) {
      return watchWith(paths, cb, options, options.delayMs === undefined ? 2000 : options.delayMs);
    }
    function watchImmediate(paths, cb, options = {}) {
      return watchWith(paths, cb, options, undefined);
    }

    return {
      BaseDirectory, FileHandle, SeekMode,
      copyFile, create, exists, lstat, mkdir, open, readDir, readFile, readTextFile, readTextFileLines,
      remove, rename, size, stat, truncate, watch, watchImmediate, writeFile, writeTextFile,
    };
  })();
  Object.defineProperty(window.__BRIDGE__, 'fs', { value: __BRIDGE_PLUGIN_FS__, enumerable: true });
}

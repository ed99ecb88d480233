// The `shell` namespace of the page API.
if ('__BRIDGE__' in window) {
  var __BRIDGE_PLUGIN_SHELL__ = (function () {
    'use strict';
    const internals = () => window.__BRIDGE_INTERNALS__;
    const invoke = (cmd, args) => internals().invoke(cmd, args);
    const Channel = window.__BRIDGE__.core.Channel;

    async function open(path, openWith) {
      await invoke('plugin:shell|open', { path, with: openWith });
    }

    class EventEmitter {
      #listeners = new Map();
      on(event, listener) {
        if (!this.#listeners.has(event)) this.#listeners.set(event, []);
        this.#listeners.get(event).push(listener);
        return this;
      }
      addListener(event, listener) {
        return this.on(event, listener);
      }
      once(event, listener) {
        const wrapper = (arg) => {
          this.off(event, wrapper);
          listener(arg);
        };
        return this.on(event, wrapper);
      }
      off(event, listener) {
        const list = this.#listeners.get(event);
        if (list) this.#listeners.set(event, list.filter((l) => l !== listener));
        return this;
      }
      removeListener(event, listener) {
        return this.off(event, listener);
      }
      removeAllListeners(event) {
        if (event === undefined) this.#listeners.clear();
        else this.#listeners.delete(event);
        return this;
      }
      emit(event, arg) {
        const list = this.#listeners.get(event) || [];
        for (const listener of list.slice()) listener(arg);
        return list.length > 0;
      }
      listenerCount(event) {
        return (this.#listeners.get(event) || []).length;
      }
    }

    class Child {
      constructor(pid) {
        this.pid = pid;
      }
      async write(data) {
        await invoke('plugin:shell|stdin_write', {
          pid: this.pid,
          buffer: typeof data === 'string' ? data : Array.from(data),
        });
      }
      async kill() {
        await invoke('plugin:shell|kill', { cmd: 'killChild', pid: this.pid });
      }
    }

    class Command extends EventEmitter {
      constructor(program, args = [], options) {
        super();
        this.program = program;
        this.args = typeof args === 'string' ? [args] : args;
        this.options = options || {};
        this.stdout = new EventEmitter();
        this.stderr = new EventEmitter();
      }
      static create(program, args = [], options) {
        return new Command(program, args, options);
      }
      static sidecar(program, args = [], options) {
        return new Command(program, args, { ...options, sidecar: true });
      }
      async spawn() {
        const onEvent = new Channel();
        onEvent.onmessage = (event) => {
          switch (event.event) {
            case 'Error':
              this.emit('error', event.payload);
              break;
            case 'Terminated':
              this.emit('close', event.payload);
              break;
            case 'Stdout':
              this.stdout.emit('data', event.payload);
              break;
            case 'Stderr':
              this.stderr.emit('data', event.payload);
              break;
          }
        };
        const pid = await invoke('plugin:shell|spawn', {
          program: this.program,
          args: this.args,
          options: this.options,
          onEvent,
        });
        return new Child(pid);
      }
      async execute() {
        return invoke('plugin:shell|execute', {
          program: this.program,
          args: this.args,
          options: this.options,
        });
      }
    }

    return { Child, Command, EventEmitter, open };
  })();
  Object.defineProperty(window.__BRIDGE__, 'shell', { value: __BRIDGE_PLUGIN_SHELL__, enumerable: true });
}

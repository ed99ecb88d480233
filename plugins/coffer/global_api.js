// The `coffer` namespace of the page API: the secret store.
if ('__BRIDGE__' in window) {
  var __BRIDGE_PLUGIN_COFFER__ = (function () {
    'use strict';
    const invoke = (cmd, args) => window.__BRIDGE_INTERNALS__.invoke(cmd, args);
    const bytes = (value) => (value instanceof Uint8Array || value instanceof ArrayBuffer ? value : Array.from(value));

    class Location {
      constructor(type, payload) {
        this.type = type;
        this.payload = payload;
      }
      static generic(vault, record) {
        return new Location('Generic', { vault, record });
      }
      static counter(vault, counter) {
        return new Location('Counter', { vault, counter });
      }
    }

    class Procedures {
      constructor(path, client) {
        this.path = path;
        this.client = client;
      }
      async run(procedure) {
        const answer = await invoke('plugin:coffer|execute_procedure', {
          snapshotPath: this.path,
          client: this.client,
          vault: this.name,
          procedure,
        });
        return Uint8Array.from(answer);
      }
      generateSLIP10Seed(outputLocation, sizeBytes) {
        return this.run({ type: 'SLIP10Generate', payload: { output: outputLocation, sizeBytes } });
      }
      deriveSLIP10(chain, source, sourceLocation, outputLocation) {
        return this.run({
          type: 'SLIP10Derive',
          payload: { chain, input: { type: source, payload: sourceLocation }, output: outputLocation },
        });
      }
      recoverBIP39(mnemonic, outputLocation, passphrase) {
        return this.run({ type: 'BIP39Recover', payload: { mnemonic, passphrase, output: outputLocation } });
      }
      generateBIP39(outputLocation, passphrase) {
        return this.run({ type: 'BIP39Generate', payload: { output: outputLocation, passphrase } });
      }
      getEd25519PublicKey(privateKeyLocation) {
        return this.run({ type: 'PublicKey', payload: { type: 'Ed25519', privateKey: privateKeyLocation } });
      }
      signEd25519(privateKeyLocation, msg) {
        return this.run({ type: 'Ed25519Sign', payload: { privateKey: privateKeyLocation, msg } });
      }
    }

    class Vault extends Procedures {
      constructor(path, client, name) {
        super(path, client);
        this.name = name;
      }
      async insert(recordPath, secret) {
        await invoke('plugin:coffer|save_secret', {
          snapshotPath: this.path,
          client: this.client,
          vault: this.name,
          recordPath,
          secret: bytes(secret),
        });
      }
      async remove(location) {
        await invoke('plugin:coffer|remove_secret', {
          snapshotPath: this.path,
          client: this.client,
          vault: this.name,
          recordPath: location.payload.record,
        });
      }
    }

    class Store {
      constructor(path, client) {
        this.path = path;
        this.client = client;
      }
      async get(key) {
        const value = await invoke('plugin:coffer|get_store_record', {
          snapshotPath: this.path,
          client: this.client,
          key,
        });
        return value === null ? null : Uint8Array.from(value);
      }
      async insert(key, value, lifetime) {
        await invoke('plugin:coffer|save_store_record', {
          snapshotPath: this.path,
          client: this.client,
          key,
          value: bytes(value),
          lifetime,
        });
      }
      async remove(key) {
        const value = await invoke('plugin:coffer|remove_store_record', {
          snapshotPath: this.path,
          client: this.client,
          key,
        });
        return value === null || value === undefined ? null : Uint8Array.from(value);
      }
    }

    class Client {
      constructor(path, name) {
        this.path = path;
        this.name = name;
      }
      getVault(name) {
        return new Vault(this.path, this.name, name);
      }
      getStore() {
        return new Store(this.path, this.name);
      }
    }

    class Coffer {
      constructor(path) {
        this.path = path;
      }
      static async load(path, password) {
        await invoke('plugin:coffer|initialize', { snapshotPath: path, password });
        return new Coffer(path);
      }
      async unload() {
        await invoke('plugin:coffer|destroy', { snapshotPath: this.path });
      }
      async loadClient(client) {
        await invoke('plugin:coffer|load_client', { snapshotPath: this.path, client });
        return new Client(this.path, client);
      }
      async createClient(client) {
        await invoke('plugin:coffer|create_client', { snapshotPath: this.path, client });
        return new Client(this.path, client);
      }
      async save() {
        await invoke('plugin:coffer|save', { snapshotPath: this.path });
      }
    }

    return { Client, Coffer, Location, Store, Vault };
  })();
  Object.defineProperty(window.__BRIDGE__, 'coffer', { value: __BRIDGE_PLUGIN_COFFER__, enumerable: true });
}

// The page half of removing an event listener.
Object.defineProperty(window, '__BRIDGE_EVENT_PLUGIN_INTERNALS__', {
  value: Object.freeze({
    unregisterListener(event, eventId) {
      const all = window.__internal_unstable_listeners_object_id__;
      const listeners = all && all[event];
      const record = listeners && listeners[eventId];
      if (!record) return;
      delete listeners[eventId];
      window.__BRIDGE_INTERNALS__.unregisterCallback(record.handlerId);
    },
  }),
});

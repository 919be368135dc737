// A stand-in for the native host, for the page's tests: the transport object
// that the host injects at document start, and the host's event service.
//
// It keeps the transport's contract: calls and answers travel as JSON (so a
// value that JSON cannot carry is lost here as it would be there), every
// answer arrives after the call has returned, an event reaches a handler as
// { event, id, payload } only while the handler is registered, and the object
// is frozen.
//
// The function is self-contained on purpose: the browser tests inject its
// source text into the page before the page's own script runs.
//
// answer(cmd, args, host) gives the result of one call: a value, or a promise
// of one; a throw or a rejection becomes the call's rejection value.
// host.standard(cmd, args) is the host's own event service (listen, unlisten)
// and null for everything else.
export function installFakeHost(win, separator, answer) {
  const callbacks = new Map();
  const listeners = new Map();
  const calls = [];
  let nextCallback = 1;
  let nextEventId = 1;

  const json = (value) => (value === undefined ? undefined : JSON.parse(JSON.stringify(value)));

  const host = {
    calls,
    // Every command sent so far, in order, with its arguments.
    commands() {
      return calls.map((c) => c.cmd);
    },
    // The host's answer when a test has nothing special to say.
    standard(cmd, args) {
      if (cmd === 'plugin:event|listen') {
        const id = nextEventId++;
        listeners.set(id, { event: args.event, handler: args.handler });
        return id;
      }
      if (cmd === 'plugin:event|unlisten') {
        listeners.delete(args.eventId);
        return null;
      }
      return null;
    },
    // Broadcast to every listener of the event, as the native side does.
    emit(event, payload) {
      for (const [id, listener] of [...listeners]) {
        if (listener.event !== event) continue;
        const fn = callbacks.get(listener.handler);
        if (fn) fn(json({ event, id, payload }));
      }
    },
    listenerCount(event) {
      return [...listeners.values()].filter((l) => l.event === event).length;
    },
    registeredCallbacks() {
      return callbacks.size;
    },
  };

  const transport = {
    separator,
    invoke(cmd, args) {
      return new Promise((resolve, reject) => {
        let payload;
        try {
          payload = json(args === undefined ? {} : args);
        } catch (e) {
          reject(String(e));
          return;
        }
        calls.push({ cmd: String(cmd), args: payload });
        Promise.resolve()
          .then(() => answer(String(cmd), payload, host))
          .then(
            (value) => resolve(json(value === undefined ? null : value)),
            (error) => reject(json(error)),
          );
      });
    },
    registerCallback(fn) {
      const id = nextCallback++;
      callbacks.set(id, fn);
      return id;
    },
    unregisterCallback(id) {
      callbacks.delete(id);
    },
  };
  // Configurable, unlike the real one, so that each test can put in a fresh host.
  Object.defineProperty(win, '__hostTransport', { value: Object.freeze(transport), configurable: true });
  return host;
}

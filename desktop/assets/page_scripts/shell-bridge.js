// The shell's script bridge, put into the window's page before any page script runs. It sets
// `window.brevoraShell` { invoke, listen, version, plugins } over the shell's message channel
// (the channel's contract is written in shell_channel.hpp). Frames never get a bridge, and a page
// without the channel gets none either.
(() => {
  'use strict';
  if (window.top !== window || 'brevoraShell' in window) return;
  const webkit = window.webkit;
  const port = webkit && webkit.messageHandlers && webkit.messageHandlers.brevoraShell;
  if (!port || typeof port.postMessage !== 'function') return;
  const post = port.postMessage.bind(port);

  let lastId = 0;
  const waiting = new Map();
  const listeners = new Map();

  function invoke(command, args) {
    return new Promise((resolve, reject) => {
      const id = ++lastId;
      waiting.set(id, { resolve, reject });
      try {
        post(JSON.stringify({ id, command: String(command), args: args ?? {} }));
      } catch (e) {
        waiting.delete(id);
        reject(e instanceof Error ? e.message : String(e));
      }
    });
  }

  async function listen(event, handler) {
    if (typeof handler !== 'function') throw new TypeError('listen needs a handler function');
    event = String(event);
    const listener = ++lastId;
    // Kept before the shell is asked, so an event sent right after the grant is not missed.
    listeners.set(listener, { event, handler });
    try {
      await invoke('event.listen', { event, listener });
    } catch (e) {
      listeners.delete(listener);
      throw e;
    }
    return () => {
      if (!listeners.delete(listener)) return;
      invoke('event.unlisten', { event, listener }).catch(() => {});
    };
  }

  function version() {
    return invoke('app.version', {});
  }

  function deliverEvent(event, payload) {
    for (const [listener, entry] of [...listeners]) {
      if (entry.event !== event) continue;
      try {
        entry.handler({ event, id: listener, payload });
      } catch (e) {
        // One failing handler must not keep the event from the others.
        setTimeout(() => {
          throw e;
        });
      }
    }
  }

  function receive(text) {
    let message;
    try {
      message = JSON.parse(text);
    } catch {
      return;
    }
    if (!message || typeof message !== 'object') return;
    if (typeof message.event === 'string') {
      deliverEvent(message.event, message.payload);
      return;
    }
    const call = waiting.get(message.id);
    if (!call) return;
    waiting.delete(message.id);
    if (message.ok === true) call.resolve(message.value);
    else call.reject(message.error);
  }

  const locked = (value) => ({ value, writable: false, enumerable: false, configurable: false });
  Object.defineProperty(window, '__brevoraShellReceive', locked(receive));
  const plugins = Object.create(null);
  Object.defineProperty(window, 'brevoraShell', {
    ...locked(Object.freeze({ invoke, listen, version, plugins })),
    enumerable: true,
  });
})();

// The page-world half of the shell's script bridge, put into the window's page before any page
// script runs. It sets `window.brevoraShell` { invoke, listen, version, plugins } once the relay
// (shell-relay.js, in a script world of its own) announces itself, and speaks to it through DOM
// events on the top document (the contract is written in shell_channel.hpp). Frames never get a
// bridge, and a page without the relay gets none either.
(() => {
  'use strict';
  if (window.top !== window || 'brevoraShell' in window) return;
  const doc = document;
  const send = (type, detail) => doc.dispatchEvent(new CustomEvent(type, { detail }));
  const tag = (v) => Object.prototype.toString.call(v);

  let lastId = 0;
  const waiting = new Map();
  const listeners = new Map();

  // The body of a byte call as a fresh ArrayBuffer: views are cut to their own bytes, and a Blob
  // is refused here because it must never reach the shell.
  function bytesOf(value) {
    if (tag(value) === '[object ArrayBuffer]') return value;
    if (ArrayBuffer.isView(value)) return value.buffer.slice(value.byteOffset, value.byteOffset + value.byteLength);
    return null;
  }

  function headersOf(options) {
    const headers = {};
    const given = options && options.headers;
    if (given === undefined || given === null) return headers;
    if (typeof given !== 'object') throw new TypeError('headers must be an object of texts');
    for (const [name, value] of Object.entries(given)) headers[String(name)] = String(value);
    return headers;
  }

  function invoke(command, args, options) {
    return new Promise((resolve, reject) => {
      const id = ++lastId;
      waiting.set(id, { resolve, reject });
      try {
        command = String(command);
        if (tag(args) === '[object Blob]' || tag(args) === '[object File]') {
          throw new TypeError('a byte call takes an ArrayBuffer, not a Blob: send await blob.arrayBuffer()');
        }
        const body = bytesOf(args);
        if (body !== null) send('brevora-shell:bytes', { id, command, body, headers: headersOf(options) });
        else send('brevora-shell:call', JSON.stringify({ id, command, args: args ?? {} }));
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

  let installed = false;
  function install() {
    if (installed || 'brevoraShell' in window) return;
    installed = true;
    doc.addEventListener('brevora-shell:receive', (e) => {
      if (typeof e.detail === 'string') receive(e.detail);
    });
    const plugins = Object.create(null);
    Object.defineProperty(window, 'brevoraShell', {
      value: Object.freeze({ invoke, listen, version, plugins }),
      writable: false,
      enumerable: true,
      configurable: false,
    });
  }
  doc.addEventListener('brevora-shell:ready', install);
  send('brevora-shell:hello');
})();

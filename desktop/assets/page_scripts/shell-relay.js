// The relay half of the shell's script bridge. The shell runs it in a script world of its own, in
// the top frame of the program's own pages only, and registers its message handler in that world
// alone: a framed app, the print window and the page's own world never see the handler or the
// per-run secret below. The page's world reaches it through DOM events on the top document (the
// contract is written in shell_channel.hpp).
(() => {
  'use strict';
  if (window.top !== window || '__brevoraShellReceive' in window) return;
  const webkit = window.webkit;
  const port = webkit && webkit.messageHandlers && webkit.messageHandlers.brevoraShell;
  if (!port || typeof port.postMessage !== 'function') return;
  const post = port.postMessage.bind(port);
  // Replaced by the shell with this run's secret when it injects the relay.
  const secret = '__BREVORA_BRIDGE_SECRET__';
  const SECRET_HEADER = 'x-brevora-bridge-secret';
  // The engine adds headers of its own (accept, referer, user agent); this one names the page's,
  // so the shell hands on exactly those.
  const NAMES_HEADER = 'x-brevora-bridge-headers';
  const doc = document;

  const tell = (text) => doc.dispatchEvent(new CustomEvent('brevora-shell:receive', { detail: String(text) }));
  const fail = (id, e) => tell(JSON.stringify({ id, ok: false, error: e && typeof e.message === 'string' ? e.message : String(e) }));
  const isArrayBuffer = (v) => Object.prototype.toString.call(v) === '[object ArrayBuffer]';

  function idOf(text) {
    try {
      const id = JSON.parse(text).id;
      return Number.isSafeInteger(id) && id > 0 ? id : null;
    } catch {
      return null;
    }
  }

  function relayCall(event) {
    const text = event.detail;
    if (typeof text !== 'string') return;
    try {
      post(text);
    } catch (e) {
      const id = idOf(text);
      if (id !== null) fail(id, e);
    }
  }

  async function sendBytes(command, body, headers) {
    if (!isArrayBuffer(body)) throw new TypeError('a byte call takes an ArrayBuffer body');
    const sent = new Headers();
    for (const [name, value] of Object.entries(headers ?? {})) {
      const lower = name.toLowerCase();
      if (lower !== SECRET_HEADER && lower !== NAMES_HEADER) sent.set(name, String(value));
    }
    sent.set(NAMES_HEADER, [...sent.keys()].join(','));
    sent.set(SECRET_HEADER, secret);
    const response = await fetch(`brevora://app/.bridge/${encodeURIComponent(command)}`, {
      method: 'POST',
      body,
      headers: sent,
      cache: 'no-store',
      credentials: 'omit',
    });
    const answer = await response.json();
    if (!answer || typeof answer !== 'object') throw new TypeError('the shell gave no answer');
    return answer.ok === true ? { ok: true, value: answer.value } : { ok: false, error: answer.error };
  }

  function relayBytes(event) {
    const call = event.detail;
    if (!call || typeof call !== 'object' || !Number.isSafeInteger(call.id) || call.id < 1) return;
    const { id } = call;
    sendBytes(String(call.command), call.body, call.headers).then(
      (answer) => tell(JSON.stringify({ id, ...answer })),
      (e) => fail(id, e),
    );
  }

  const ready = () => doc.dispatchEvent(new CustomEvent('brevora-shell:ready'));
  Object.defineProperty(window, '__brevoraShellReceive', { value: tell, writable: false, enumerable: false, configurable: false });
  doc.addEventListener('brevora-shell:call', relayCall);
  doc.addEventListener('brevora-shell:bytes', relayBytes);
  doc.addEventListener('brevora-shell:hello', ready);
  ready();
})();

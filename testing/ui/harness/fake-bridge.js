// Installed before any page script: the shell's script bridge as the page sees it. Tests set
// answers, read the calls made and emit events.
(() => {
  const handlers = new Map();
  const calls = [];
  const answers = new Map();
  window.brevoraShell = {
    invoke(command, args) {
      calls.push({ command, args });
      const answer = answers.get(command);
      if (!answer) return Promise.reject(`no answer for ${command}`);
      return answer.ok ? Promise.resolve(answer.value) : Promise.reject(answer.value);
    },
    listen(event, handler) {
      if (!handlers.has(event)) handlers.set(event, new Set());
      handlers.get(event).add(handler);
      return Promise.resolve(() => handlers.get(event).delete(handler));
    },
    version: () => Promise.resolve('0.7.1'),
  };
  window.__fakeBridge = {
    calls,
    answer(command, value, ok = true) {
      answers.set(command, { ok, value });
    },
    emit(event, payload) {
      for (const handler of handlers.get(event) ?? []) handler({ event, payload });
    },
  };
})();

// Installed before any page script: the shell's script bridge as the page sees it. Tests say how
// each command answers and read the calls made:
//   answer(command, value, ok = true, { when, times }) — `when` is a part of the arguments that
//     must match; `times` makes a rule that is used up, so several in a row answer in sequence
//     (those are tried first, in the order given; then the newest rule without `times`, which
//     answers for good and overrides older ones);
//   defer(command, { when, times }) — matching calls wait until `settle(command, value, ok)`
//     settles the oldest of them; `waiting(command)` counts them;
//   emit(event, payload) — delivers an event to every handler listening.
// A raw-bytes call is recorded with its bytes (as numbers) and its headers.
(() => {
  const handlers = new Map();
  const calls = [];
  const rules = new Map();
  const parked = new Map();

  function matches(when, args) {
    if (!when) return true;
    if (!args || typeof args !== 'object') return false;
    return Object.entries(when).every(([k, v]) => JSON.stringify(args[k]) === JSON.stringify(v));
  }

  function addRule(command, rule) {
    if (!rules.has(command)) rules.set(command, []);
    rules.get(command).push(rule);
  }

  // Rules that get used up answer first, in the order given; then the newest lasting one.
  function ruleFor(command, args) {
    const all = rules.get(command) ?? [];
    const limited = all.find((r) => r.times !== undefined && r.times > 0 && matches(r.when, args));
    if (limited) {
      limited.times -= 1;
      return limited;
    }
    return [...all].reverse().find((r) => r.times === undefined && matches(r.when, args)) ?? null;
  }

  window.brevoraShell = {
    invoke(command, args, options) {
      if (args instanceof ArrayBuffer) {
        calls.push({ command, bytes: [...new Uint8Array(args)], headers: { ...(options?.headers ?? {}) } });
      } else {
        calls.push({ command, args: JSON.parse(JSON.stringify(args ?? {})) });
      }
      const rule = ruleFor(command, args);
      if (!rule) return Promise.reject(`no answer for ${command}`);
      if (rule.deferred) {
        return new Promise((resolve, reject) => {
          if (!parked.has(command)) parked.set(command, []);
          parked.get(command).push({ resolve, reject });
        });
      }
      return rule.ok ? Promise.resolve(rule.value) : Promise.reject(rule.value);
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
    callsOf: (command) => calls.filter((c) => c.command === command),
    answer(command, value, ok = true, { when, times } = {}) {
      addRule(command, { ok, value, when, times });
    },
    defer(command, { when, times } = {}) {
      addRule(command, { deferred: true, when, times });
    },
    waiting: (command) => (parked.get(command) ?? []).length,
    settle(command, value, ok = true) {
      const call = (parked.get(command) ?? []).shift();
      if (!call) throw new Error(`no call of ${command} is waiting`);
      if (ok) call.resolve(value);
      else call.reject(value);
    },
    emit(event, payload) {
      for (const handler of handlers.get(event) ?? []) handler({ event, payload });
    },
  };
})();

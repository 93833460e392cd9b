// Installed before the shell's own page scripts: the shell's end of the message channel, as the
// desktop shell will offer it. It answers posted calls from a table the test fills (the version
// and event listening are answered already), keeps the listeners the bridge registered, and
// sends events only to events someone listens to. Answers arrive on a later task, as the shell's
// evaluated scripts do.
(() => {
  const posted = [];
  const answers = new Map([['app.version', { ok: true, value: '0.7.1' }]]);
  const listening = new Map();
  const postWaiters = [];
  const send = (message) => setTimeout(() => window.__brevoraShellReceive(JSON.stringify(message)));
  window.webkit = {
    messageHandlers: {
      brevoraShell: {
        postMessage(text) {
          const call = JSON.parse(text);
          posted.push(call);
          for (const wake of postWaiters.splice(0)) wake();
          const { id, command, args } = call;
          if (command === 'event.listen') {
            listening.set(args.listener, args.event);
            send({ id, ok: true, value: null });
          } else if (command === 'event.unlisten') {
            listening.delete(args.listener);
            send({ id, ok: true, value: null });
          } else if (answers.has(command)) {
            const a = answers.get(command);
            send(a.ok ? { id, ok: true, value: a.value } : { id, ok: false, error: a.value });
          } else {
            send({ id, ok: false, error: `${command} not allowed` });
          }
        },
      },
    },
  };
  window.__fakeChannel = {
    posted,
    answer(command, value, ok = true) {
      answers.set(command, { ok, value });
    },
    listeners: () => [...listening.values()],
    // Resolves once a call of `command` has been posted at or after index `from` of `posted`.
    whenPosted(command, from = 0) {
      return new Promise((resolve) => {
        const look = () => (posted.slice(from).some((c) => c.command === command) ? resolve() : postWaiters.push(look));
        look();
      });
    },
    emit(event, payload) {
      if ([...listening.values()].includes(event)) send({ event, payload });
    },
  };
})();

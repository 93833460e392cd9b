// The shell's page scripts in a bare script context: the bridge (its relay and its page-world
// facade, here in one context) over a fake channel end, and the plugin extensions with and
// without it.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { describe, test } from 'node:test';
import { fileURLToPath } from 'node:url';
import vm from 'node:vm';

const dir = process.env.BREVORA_PAGE_SCRIPTS_DIR ?? fileURLToPath(new URL('../../../desktop/assets/page_scripts', import.meta.url));
const source = (name) => readFileSync(join(dir, `${name}.js`), 'utf8');
const PLUGINS = ['dialog-bridge', 'opener-bridge', 'updater-bridge'];
const BRIDGE = ['shell-relay', 'shell-bridge'];

// A window with (or without) the shell's channel. `posted` holds every call; `reply` and `emit`
// speak for the shell.
function windowWith({ channel = true, framed = false, throwOnPost = false, answerBytes = null } = {}) {
  const posted = [];
  const fetched = [];
  const thrown = [];
  const context = {
    document: new EventTarget(),
    CustomEvent,
    Headers,
    Blob,
    // The shell's scheme for byte calls: records each request and answers from `answerBytes`.
    fetch: async (url, init) => {
      fetched.push({ url, method: init.method, headers: Object.fromEntries(init.headers), body: [...new Uint8Array(init.body)] });
      const answer = answerBytes ?? { ok: true, value: null };
      return { json: async () => answer };
    },
    setTimeout: (fn) => {
      try {
        fn();
      } catch (e) {
        thrown.push(e);
      }
    },
  };
  context.window = context;
  context.top = framed ? {} : context;
  if (channel) {
    context.webkit = {
      messageHandlers: {
        brevoraShell: {
          postMessage(text) {
            if (throwOnPost) throw new Error('channel closed');
            posted.push(JSON.parse(text));
          },
        },
      },
    };
  }
  vm.createContext(context);
  const run = (names) => {
    for (const name of names) vm.runInContext(source(name), context);
  };
  const receive = (message) => context.__brevoraShellReceive(typeof message === 'string' ? message : JSON.stringify(message));
  return {
    context,
    posted,
    fetched,
    thrown,
    run,
    reply: (id, value) => receive({ id, ok: true, value }),
    refuse: (id, error) => receive({ id, ok: false, error }),
    emit: (event, payload) => receive({ event, payload }),
    receive,
  };
}

// Values made inside the script context, as plain values of this one.
const plain = (value) => JSON.parse(JSON.stringify(value));
const settle = () => new Promise((r) => setImmediate(r));

describe('the shell bridge', () => {
  test('answers each call with its own answer or failure', async () => {
    const w = windowWith();
    w.run(BRIDGE);
    const shell = w.context.brevoraShell;
    const a = shell.invoke('start_server', { profile: 'work' });
    const b = shell.invoke('disconnect');
    const v = shell.version();
    assert.deepEqual(
      w.posted.map(({ command, args }) => [command, args]),
      [
        ['start_server', { profile: 'work' }],
        ['disconnect', {}],
        ['app.version', {}],
      ],
    );
    const ids = w.posted.map((p) => p.id);
    assert.equal(new Set(ids).size, 3);
    // Answers in another order than the calls, one answered twice, one for nobody, one garbled.
    w.reply(ids[2], '0.7.1');
    w.refuse(ids[1], { reason: 'failed', message: 'no' });
    w.reply(ids[1], 'late');
    w.reply(999, 'nobody');
    w.receive('not json');
    w.reply(ids[0], { port: 1 });
    assert.equal(await v, '0.7.1');
    await assert.rejects(b, (e) => e.reason === 'failed' && e.message === 'no');
    assert.deepEqual(plain(await a), { port: 1 });
  });

  test('a call the channel cannot take fails at once', async () => {
    const w = windowWith({ throwOnPost: true });
    w.run(BRIDGE);
    await assert.rejects(w.context.brevoraShell.invoke('start_server'), /channel closed/);
  });

  test('listening: every handler of the event once, none after unlistening, none when refused', async () => {
    const w = windowWith();
    w.run(BRIDGE);
    const shell = w.context.brevoraShell;
    const seen = [];
    const listening = [
      shell.listen('update-state', (e) => seen.push(['a', e.event, e.payload])),
      shell.listen('update-state', () => {
        throw new Error('handler failed');
      }),
      shell.listen('update-state', (e) => seen.push(['c', e.event, e.payload])),
      shell.listen('session-ended', (e) => seen.push(['d', e.event, e.payload])),
    ];
    const listens = w.posted.filter((p) => p.command === 'event.listen');
    assert.deepEqual(listens.map((p) => p.args.event), ['update-state', 'update-state', 'update-state', 'session-ended']);
    assert.equal(new Set(listens.map((p) => p.args.listener)).size, 4);
    // An event sent right after the grant, before the bridge saw the answer, still arrives.
    w.emit('update-state', { kind: 'idle' });
    for (const p of listens) w.reply(p.id, null);
    const [stopA, , , stopD] = await Promise.all(listening);
    assert.deepEqual(plain(seen), [
      ['a', 'update-state', { kind: 'idle' }],
      ['c', 'update-state', { kind: 'idle' }],
    ]);
    assert.equal(w.thrown.length, 1);

    stopA();
    stopA();
    const unlistens = w.posted.filter((p) => p.command === 'event.unlisten');
    assert.deepEqual(unlistens.map((p) => p.args), [{ event: 'update-state', listener: listens[0].args.listener }]);
    seen.length = 0;
    w.emit('update-state', { kind: 'checking' });
    w.emit('other', 1);
    assert.deepEqual(plain(seen), [['c', 'update-state', { kind: 'checking' }]]);

    const refused = shell.listen('role-changed', (e) => seen.push(['r', e.payload]));
    const call = w.posted.at(-1);
    w.refuse(call.id, 'event.listen not allowed');
    await assert.rejects(refused, /not allowed/);
    seen.length = 0;
    w.emit('role-changed', 1);
    assert.deepEqual(seen, []);
    stopD();
    await settle();
  });

  test('is not put into frames, nor into a page without the channel', () => {
    for (const options of [{ framed: true }, { channel: false }]) {
      const w = windowWith(options);
      w.run(BRIDGE);
      assert.equal(w.context.brevoraShell, undefined, JSON.stringify(options));
      assert.equal(w.context.__brevoraShellReceive, undefined, JSON.stringify(options));
    }
  });

  test('page scripts cannot replace the bridge or its receiver', () => {
    const w = windowWith();
    w.run(BRIDGE);
    const shell = w.context.brevoraShell;
    vm.runInContext('window.brevoraShell = { invoke() {} }; window.__brevoraShellReceive = () => {};', w.context);
    assert.equal(w.context.brevoraShell, shell);
    assert.throws(() => vm.runInContext('"use strict"; window.brevoraShell.invoke = null', w.context));
    w.run(BRIDGE);
    assert.equal(w.context.brevoraShell, shell);
  });
  test('byte calls: an ArrayBuffer body with the page headers and the secret, views cut to their bytes, Blobs refused', async () => {
    const w = windowWith({ answerBytes: { ok: true, value: { saved: true } } });
    w.run(BRIDGE);
    const shell = w.context.brevoraShell;
    const bytes = new Uint8Array([0, 1, 2, 255, 10, 13]);
    const saved = await shell.invoke('save_app_file', bytes.buffer, {
      headers: { 'X-Brevora-File-Name': 'r%C3%A9sum%C3%A9.csv', 'x-brevora-bridge-secret': 'the page guesses' },
    });
    assert.deepEqual(plain(saved), { saved: true });
    await shell.invoke('save app/file', bytes.subarray(3, 5));
    assert.deepEqual(w.fetched, [
      {
        url: 'brevora://app/.bridge/save_app_file',
        method: 'POST',
        headers: {
          'x-brevora-file-name': 'r%C3%A9sum%C3%A9.csv',
          'x-brevora-bridge-headers': 'x-brevora-file-name',
          'x-brevora-bridge-secret': '__BREVORA_BRIDGE_SECRET__',
        },
        body: [0, 1, 2, 255, 10, 13],
      },
      {
        url: 'brevora://app/.bridge/save%20app%2Ffile',
        method: 'POST',
        headers: { 'x-brevora-bridge-headers': '', 'x-brevora-bridge-secret': '__BREVORA_BRIDGE_SECRET__' },
        body: [255, 10],
      },
    ]);
    await assert.rejects(shell.invoke('save_app_file', new Blob(['x'])), /not a Blob/);
    assert.equal(w.fetched.length, 2);
    assert.deepEqual(w.posted, []);
  });

  test("a byte call's refusal and a shell that cannot be reached both fail the call", async () => {
    const w = windowWith({ answerBytes: { ok: false, error: 'cancelled' } });
    w.run(BRIDGE);
    await assert.rejects(w.context.brevoraShell.invoke('save_app_file', new ArrayBuffer(1)), (e) => e === 'cancelled');
    w.context.fetch = async () => {
      throw new TypeError('Load failed');
    };
    await assert.rejects(w.context.brevoraShell.invoke('save_app_file', new ArrayBuffer(1)), (e) => e === 'Load failed');
  });

  test('plugin extensions put in before the relay runs still join the bridge', () => {
    // WebKit may run the page world's scripts before the relay's world: the facade and the
    // plugins wait for the relay to announce itself.
    const w = windowWith();
    w.run(['shell-bridge', ...PLUGINS]);
    assert.equal(w.context.brevoraShell, undefined);
    w.run(['shell-relay']);
    assert.deepEqual(Object.keys(w.context.brevoraShell.plugins), ['dialog', 'opener', 'updater']);
  });
});

describe('the plugin extensions', () => {
  test('do nothing without the bridge', () => {
    const w = windowWith({ channel: false });
    w.run(PLUGINS);
    assert.equal(w.context.brevoraShell, undefined);
    assert.deepEqual(Object.keys(w.context).sort(), ['Blob', 'CustomEvent', 'Headers', 'document', 'fetch', 'setTimeout', 'top', 'window']);
  });

  test('add themselves to the bridge and call their own plugin commands', () => {
    const w = windowWith();
    w.run([...BRIDGE, ...PLUGINS, ...PLUGINS]);
    const { plugins } = w.context.brevoraShell;
    assert.deepEqual(Object.keys(plugins), ['dialog', 'opener', 'updater']);
    plugins.dialog.open({ multiple: true });
    plugins.opener.openUrl('https://example.com');
    plugins.updater.check();
    assert.deepEqual(
      w.posted.map(({ command, args }) => [command, args]),
      [
        ['dialog.open', { options: { multiple: true } }],
        ['opener.open_url', { url: 'https://example.com', with: null }],
        ['updater.check', {}],
      ],
    );
  });
});

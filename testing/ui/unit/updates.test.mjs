import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { UpdateOffer } from '../../../desktop/ui/updates/update-offer.js';
import { UpdateStatus } from '../../../desktop/ui/updates/update-status.js';

const shown = (state, options) => {
  const o = UpdateOffer.of(state, options);
  return [o.headline, o.detail, o.action?.kind ?? null];
};

describe('UpdateOffer', () => {
  test('what each state offers', () => {
    const time = (t) => `at ${t}`;
    for (const [state, expected] of [
      [{ state: 'idle' }, [null, null, 'check']],
      [{ state: 'checking' }, ['Checking for updates…', null, 'checking']],
      [{ state: 'up_to_date', checked_at: 'T' }, ['Up to date', 'Checked at T', 'check']],
      [{ state: 'available', version: '2.0', notes: 'Faster.' }, ['Version 2.0 is available', 'Faster.', 'download']],
      [{ state: 'available', version: '2.0', notes: '' }, ['Version 2.0 is available', null, 'download']],
      [{ state: 'downloading', version: '2.0', received: 5, total: null }, ['Downloading version 2.0…', null, null]],
      [{ state: 'ready', version: '2.0' }, ['Version 2.0 is ready to install', 'Installing restarts Brevora.', 'install']],
      [{ state: 'installing', version: '2.0' }, ['Installing version 2.0…', 'Brevora restarts when it is done.', null]],
      [{ state: 'failed', stage: 'check', version: null, reason: 'offline' }, ['Could not check for updates', 'offline', 'retry']],
      [{ state: 'failed', stage: 'download', version: null, reason: 'x' }, ['The update could not be downloaded', 'x', 'retry']],
      [{ state: 'failed', stage: 'install', version: '2.0', reason: 'y' }, ['Version 2.0 could not be installed', 'y', 'retry']],
      [{ state: 'failed', stage: 'weird', version: '2.0', reason: 'z' }, ['Could not check for updates', 'z', 'retry']],
      [{ state: 'unavailable', reason: 'dev_build' }, ['Updates are off in a development build', null, null]],
      [{ state: 'unavailable', reason: 'linux_package' }, ['Brevora is updated by your package manager', null, null]],
      [{ state: 'unavailable', reason: 'not_installed' }, ['Move Brevora to your Applications folder to get updates', null, null]],
      [{ state: 'unavailable', reason: 'no_build_for_platform' }, ['No update is published for this computer', null, 'check']],
      [{ state: 'unavailable', reason: 'not_published' }, ['No update has been published yet', null, 'check']],
      [{ state: 'unavailable', reason: 'martian' }, [null, null, 'check']],
      [{ state: 'exploded' }, [null, null, 'check']],
      [null, [null, null, 'check']],
    ]) {
      assert.deepEqual(shown(state, { formatTime: time }), expected, JSON.stringify(state));
    }
  });

  test('version line, restart sentence with open apps, later and busy', () => {
    assert.equal(UpdateOffer.of({ state: 'idle' }).version, null);
    assert.equal(UpdateOffer.of({ state: 'idle' }, { running: '1.2.3' }).version, 'Version 1.2.3');
    const ready = UpdateOffer.of({ state: 'ready', version: '2' }, { openApps: 3 });
    assert.equal(ready.detail, 'Installing restarts Brevora and closes your open apps. Save your work first.');
    assert.deepEqual([ready.later, ready.busy], [true, false]);
    const installing = UpdateOffer.of({ state: 'installing', version: '2' });
    assert.deepEqual([installing.later, installing.busy, installing.action], [false, true, null]);
    assert.deepEqual(UpdateOffer.of({ state: 'checking' }).action, { kind: 'checking', label: 'Checking…', disabled: true });
    assert.deepEqual(UpdateOffer.of({ state: 'downloading', version: '2', received: 10, total: 0 }).progress, { received: 10, total: 0 });
  });

  test('the notice keeps what was offered through a check, and up to date takes it back', () => {
    let said = null;
    const seen = [];
    for (const state of [
      { state: 'available', version: '2' },
      { state: 'checking' },
      { state: 'failed', stage: 'check', reason: 'offline' },
      { state: 'failed', stage: 'download', reason: 'x' },
      { state: 'downloading' },
      { state: 'ready' },
      { state: 'installing' },
      { state: 'up_to_date' },
      { state: 'checking' },
      { state: 'unavailable', reason: 'dev_build' },
    ]) {
      said = UpdateOffer.notice(state, said);
      seen.push(said);
    }
    assert.deepEqual(seen, ['Update available', 'Update available', 'Update available', 'Update available', 'Downloading update', 'Install update', 'Installing update', null, null, null]);
    assert.deepEqual(
      [{ state: 'failed', stage: 'install' }, { state: 'failed', stage: 'download' }, { state: 'ready' }, null].map((s) => UpdateOffer.reconnects(s)),
      [true, false, false, false],
    );
  });
});

// A reader whose commands wait until the test answers them.
function heldReader() {
  const pending = { update_state: [], update_check: [] };
  const reader = {
    listener: null,
    calls: [],
    onChange(cb) {
      this.listener = cb;
    },
    ask(command) {
      this.calls.push(command);
      return new Promise((resolve, reject) => pending[command].push({ resolve, reject }));
    },
    state() {
      return this.ask('update_state');
    },
    check() {
      return this.ask('update_check');
    },
    running: () => Promise.resolve('1.0.0'),
    download: () => Promise.reject('busy'),
    install: () => Promise.resolve(null),
  };
  return { reader, pending };
}
const tick = () => new Promise((r) => setImmediate(r));

describe('UpdateStatus', () => {
  test('an answer overtaken by an event is dropped; two checks at once send one command', async () => {
    const { reader, pending } = heldReader();
    const logged = [];
    const status = new UpdateStatus({ reader, record: (t) => logged.push(t) });
    reader.listener({ state: 'available', version: '2' });
    pending.update_state[0].resolve({ state: 'idle' });
    await tick();
    assert.deepEqual(status.latest, { state: { state: 'available', version: '2' }, running: '1.0.0' });

    const first = status.check();
    const second = status.check();
    assert.deepEqual(reader.calls.filter((c) => c === 'update_check'), ['update_check']);
    pending.update_check[0].resolve({ state: 'up_to_date', checked_at: 'now' });
    assert.deepEqual(await Promise.all([first, second]), [true, true]);
    assert.equal(status.latest.state.state, 'up_to_date');

    assert.equal(await status.download(), false);
    assert.deepEqual(logged, ['could not download the update: busy']);
    assert.equal(status.latest.state.state, 'up_to_date', 'a refusal leaves the state');
    reader.listener('not a state');
    assert.equal(status.latest.state.state, 'up_to_date');
  });
});

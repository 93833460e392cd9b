import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { holdClock, openHarness, screenshotter } from '../harness/browser.mjs';
import { HANDSHAKE, callsOf, openPage, waitForScreen } from '../harness/page.mjs';

const AVAILABLE = { state: 'available', version: '0.8.0', notes: 'Faster app start.\nFolders on Home.' };

async function openUpdates(h, options = {}) {
  const p = await openPage(h, {
    clock: true,
    ...options,
    setup: (fb, arg) => {
      fb.answer('start_server', arg.hs);
      fb.answer('update_state', { state: 'idle' });
      fb.answer('update_check', arg.available);
      fb.defer('update_download');
      fb.answer('update_install', null);
    },
    setupArg: { hs: HANDSHAKE, available: AVAILABLE },
  });
  await waitForScreen(p, 'shell');
  await holdClock(p);
  return p;
}

const panel = (p) =>
  p.evaluate(() => {
    const q = (s) => document.querySelector(`#updates-modal ${s}`);
    const shown = (s) => (q(s).hidden ? null : q(s).textContent);
    return { version: shown('.update-panel-version'), headline: shown('.update-panel-headline'), detail: shown('.update-panel-detail'), action: shown('.update-panel-action'), later: !q('.update-panel-later').hidden, notice: document.querySelector('.update-notice')?.textContent ?? null };
  });
const emit = (p, state) => p.evaluate((s) => window.__fakeBridge.emit('update-state', s), state);

describe('the update dialog and notice', { timeout: 600000 }, () => {
  let h;
  before(async () => {
    h = await openHarness();
  });
  after(() => h.close());

  test('"update-state" drives available → download → ready; a click within 600 ms of a label change is ignored', async () => {
    const p = await openUpdates(h);
    assert.equal(await p.$('.update-notice'), null, 'nothing offered, no notice on the page');
    await p.evaluate(() => window.__fakeBridge.emit('check-updates', null));
    await p.waitForFunction(() => document.querySelector('.update-panel-action')?.textContent === 'Download update');
    assert.deepEqual(await panel(p), { version: 'Version 0.7.1', headline: 'Version 0.8.0 is available', detail: 'Faster app start.\nFolders on Home.', action: 'Download update', later: false, notice: 'Update available' });
    assert.equal(await p.evaluate(() => document.activeElement?.classList.contains('modal-close')), true, 'the keyboard starts on the close button');

    await p.click('.update-panel-action');
    assert.equal((await callsOf(p, 'update_download')).length, 0, 'a click within 600 ms of the label appearing');
    await p.clock.runFor(600);
    await p.click('.update-panel-action');
    assert.equal((await callsOf(p, 'update_download')).length, 1);

    await emit(p, { state: 'downloading', version: '0.8.0', received: 0, total: 0 });
    await emit(p, { state: 'downloading', version: '0.8.0', received: 512, total: 2048 });
    await p.waitForFunction(() => document.querySelector('.update-panel-bar').style.width === '25%');
    assert.equal((await panel(p)).notice, 'Downloading update');
    await emit(p, { state: 'downloading', version: '0.8.0', received: 512, total: null });
    assert.equal(await p.$eval('.update-panel-progress', (b) => b.classList.contains('update-panel-progress-unknown')), true);

    await emit(p, { state: 'ready', version: '0.8.0', notes: '' });
    assert.deepEqual(await panel(p), { version: 'Version 0.7.1', headline: 'Version 0.8.0 is ready to install', detail: 'Installing restarts Brevora.', action: 'Install update', later: true, notice: 'Install update' });
    await p.click('.update-panel-action');
    assert.equal((await callsOf(p, 'update_install')).length, 0, 'aimed at "Download update"');
    await p.clock.runFor(600);
    await p.click('.update-panel-action');
    assert.equal((await callsOf(p, 'update_install')).length, 1);

    await p.click('.update-panel-later');
    await p.waitForFunction(() => document.getElementById('updates-modal').hidden);
    await emit(p, { state: 'up_to_date', checked_at: '2026-12-17T15:00:00Z' });
    await p.waitForFunction(() => !document.querySelector('.update-notice'));
    assert.deepEqual(p.errors, []);
  });

  test('a failed install reconnects; the notice opens the dialog again', async () => {
    const p = await openUpdates(h);
    await emit(p, { state: 'failed', stage: 'install', version: '0.8.0', reason: 'the installer was refused' });
    await p.waitForFunction(() => window.__fakeBridge.callsOf('start_server').length === 2);
    await p.waitForFunction(() => document.getElementById('status-message').textContent === 'The update was not installed. Brevora is connected again.');
    assert.equal(await p.textContent('.update-notice'), 'Update available');
    await p.click('.update-notice');
    await p.waitForFunction(() => !document.getElementById('updates-modal').hidden);
    assert.equal((await callsOf(p, 'update_check')).length, 1);
  });

  test('screenshots of the update dialog, light and dark', async () => {
    const { files, shot } = screenshotter();
    for (const theme of ['light', 'dark']) {
      const p = await openUpdates(h, { colorScheme: theme });
      await p.evaluate(() => window.__fakeBridge.emit('check-updates', null));
      await p.waitForFunction(() => document.querySelector('.update-panel-action')?.textContent === 'Download update');
      await p.clock.runFor(400);
      await shot(p, `updates-available-${theme}.png`);
      await emit(p, { state: 'downloading', version: '0.8.0', received: 1300, total: 2048 });
      await p.clock.runFor(400);
      await shot(p, `updates-downloading-${theme}.png`);
      await emit(p, { state: 'ready', version: '0.8.0' });
      await shot(p, `updates-ready-${theme}.png`);
    }
    assert.equal(files.length, 6);
  });

  // The pointer stays on the notice when its dialog opens over it: hovered, it must still read.
  test('the notice keeps its words when pointed at, also behind its dialog', async () => {
    const { shot } = screenshotter();
    for (const theme of ['light', 'dark']) {
      const p = await openUpdates(h, { colorScheme: theme });
      await emit(p, AVAILABLE);
      await p.hover('.update-notice');
      const look = await p.$eval('.update-notice', (b) => [getComputedStyle(b).backgroundColor, getComputedStyle(b).color]);
      const resting = await p.evaluate(() => getComputedStyle(document.documentElement).getPropertyValue('--accent-soft').trim());
      assert.notEqual(look[0], look[1], theme);
      assert.equal(look[0], await p.evaluate((c) => { const e = document.createElement('i'); e.style.color = c; document.body.append(e); const v = getComputedStyle(e).color; e.remove(); return v; }, resting), theme);
      await p.click('.update-notice');
      await p.waitForFunction(() => !document.getElementById('updates-modal').hidden);
      await p.clock.runFor(400);
      await shot(p, `updates-notice-behind-dialog-${theme}.png`);
    }
  });
});

import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { openHarness, screenshotter } from '../harness/browser.mjs';
import { HANDSHAKE, callsOf, openPage, waitForScreen } from '../harness/page.mjs';

const LOCATIONS = [
  { group: 'Programs', label: 'brevora tool', key: 'tool', action: 'Show in folder', path: '/opt/brevora/bin/brevora' },
  { group: 'Directories', label: 'Cache', key: 'cache', action: 'Open folder', path: '/home/ada/.cache/brevora', note: 'Encrypted query results.' },
  { group: 'Files', label: 'Machine config', key: 'config', action: 'Show in folder', path: '/home/ada/.config/brevora/config.toml' },
  { group: 'Programs', label: 'Desktop', key: 'desktop', action: 'Show in folder', path: '/opt/brevora/bin/brevora_desktop' },
  { group: 'Directories', label: 'Logs', key: 'logs', action: 'Open folder', note: 'Kept in memory until something is written.' },
];

async function openSettings(h, settings, options = {}) {
  const p = await openPage(h, {
    ...options,
    setup: (fb, arg) => {
      fb.answer('start_server', arg.hs);
      fb.answer('local_settings', arg.settings);
      fb.answer('machine_locations', arg.rows);
    },
    setupArg: { hs: HANDSHAKE, settings, rows: LOCATIONS },
  });
  await waitForScreen(p, 'shell');
  await p.evaluate(() => window.__fakeBridge.emit('show-settings', null));
  await p.waitForSelector('.settingsview.active .locations-group');
  return p;
}

const switches = (p) =>
  p.$$eval('input.switch', (inputs) =>
    inputs.map((i) => ({ id: i.id, on: i.checked, locked: i.disabled, denied: !document.getElementById(`${i.id}-denied`).hidden })),
  );

describe('machine settings', { timeout: 600000 }, () => {
  let h;
  before(async () => {
    h = await openHarness();
  });
  after(() => h.close());

  test('switches from the answer: a forbidden switch is off and locked; absent counts as on', async () => {
    const p = await openSettings(h, { execution: true, allowed: { execution: false }, policy_known: true });
    assert.deepEqual(await switches(p), [
      { id: 'setting-cache', on: true, locked: false, denied: false },
      { id: 'setting-execution', on: false, locked: true, denied: true },
    ]);
    assert.equal(await p.textContent('#settings-status'), '');
    assert.deepEqual(await p.$$eval('.locations-group', (g) => g.map((x) => [x.dataset.group, [...x.querySelectorAll('[data-location]')].map((r) => r.dataset.location)])), [
      ['Programs', ['brevora tool', 'Desktop']],
      ['Directories', ['Cache', 'Logs']],
      ['Files', ['Machine config']],
    ]);

    // Opening again keeps one tab and reads the settings again, now with the policy unknown.
    await p.evaluate(() => window.__fakeBridge.answer('local_settings', { cache: true, execution: true, policy_known: false }));
    await p.evaluate(() => window.__fakeBridge.emit('show-settings', null));
    await p.waitForFunction(() => document.getElementById('settings-status').textContent !== '');
    assert.equal(await p.textContent('#settings-status'), "Couldn't check your account's policy — it still applies to every query.");
    assert.equal(await p.$$eval('.settingsview', (v) => v.length), 1);
    assert.equal((await callsOf(p, 'local_settings')).length, 2);
  });

  test('a write sends only its field; a failed write says why, is logged, and the switch goes back', async () => {
    const p = await openSettings(h, { cache: true, execution: true, policy_known: true });
    await p.evaluate(() => window.__fakeBridge.answer('set_local_settings', { cache: false, execution: true }, true, { times: 1 }));
    await p.click('#setting-cache');
    await p.waitForFunction(() => document.getElementById('settings-status').textContent === 'Saved.');
    assert.deepEqual((await callsOf(p, 'set_local_settings')).map((c) => c.args), [{ cache: false }]);

    // An answer that still has it on says nothing.
    await p.evaluate(() => window.__fakeBridge.answer('set_local_settings', { cache: false, execution: true }, true, { times: 1 }));
    await p.click('#setting-execution');
    await p.waitForFunction(() => document.getElementById('settings-status').textContent === '');
    assert.deepEqual((await callsOf(p, 'set_local_settings')).at(-1).args, { execution: false });

    await p.evaluate(() => window.__fakeBridge.answer('set_local_settings', 'config.toml is read-only', false));
    await p.evaluate(() => window.__fakeBridge.answer('local_settings', { cache: false, execution: true, policy_known: true }));
    const reads = (await callsOf(p, 'local_settings')).length;
    await p.click('#setting-execution');
    await p.waitForFunction((n) => window.__fakeBridge.callsOf('local_settings').length > n, reads);
    await p.waitForFunction(() => document.getElementById('setting-execution').checked);
    assert.equal(await p.textContent('#settings-status'), 'config.toml is read-only');
    const logged = (await callsOf(p, 'record_app_log')).map((c) => c.args.message);
    assert.ok(logged.includes('settings write failed: config.toml is read-only'), logged.join('\n'));
  });

  test('revealing: a folder not made yet says which one opened; a refusal is said on its row', async () => {
    const p = await openSettings(h, { cache: true, execution: true, policy_known: true });
    await p.evaluate(() => {
      window.__fakeBridge.answer('reveal_location', { opened: '/home/ada/.cache', exact: false }, true, { when: { key: 'cache' } });
      window.__fakeBridge.answer('reveal_location', 'no file manager', false, { when: { key: 'config' } });
    });
    await p.click('[data-reveal="cache"]');
    await p.click('[data-reveal="config"]');
    await p.waitForFunction(() => [...document.querySelectorAll('.locations-remark')].filter((r) => !r.hidden).length === 2);
    const remarks = await p.$$eval('[data-location]', (rows) => rows.map((r) => [r.dataset.location, r.querySelector('.locations-remark').hidden ? null : r.querySelector('.locations-remark').textContent]));
    assert.deepEqual(Object.fromEntries(remarks).Cache, 'Not created yet — opened /home/ada/.cache instead.');
    assert.deepEqual(Object.fromEntries(remarks)['Machine config'], "Couldn't open: no file manager");
    assert.equal(await p.getAttribute('[data-reveal="cache"]', 'aria-label'), 'Open folder: /home/ada/.cache/brevora');
    assert.equal(await p.textContent('#settings-status'), '', 'a reveal says nothing in the switches’ status');
  });

  test('screenshots of settings, light and dark', async () => {
    const { files, shot } = screenshotter();
    for (const theme of ['light', 'dark']) {
      const p = await openSettings(h, { cache: true, execution: false, allowed: { execution: false }, policy_known: true }, { colorScheme: theme });
      await shot(p, `settings-${theme}.png`);
    }
    assert.equal(files.length, 2);
  });
});

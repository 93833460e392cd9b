import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { startAppServer } from '../harness/app-server.mjs';
import { openHarness, screenshotter } from '../harness/browser.mjs';
import { homeReady } from '../harness/home-fixture.mjs';
import { Connections, drawn, openHome } from '../harness/keyboard-checks.mjs';
import { callsOf, waitForScreen } from '../harness/page.mjs';

const fromMenu = (trigger, item) => async (page) => {
  await page.focus(trigger);
  await page.keyboard.press('Enter');
  await page.click(`[data-popover]:not([hidden]) .menu-item:has-text("${item}")`);
};
const tile = (id) => `#launchpad-tiles [data-id="${id}"] .action-menu-trigger`;
const emit = (name, payload) => (page) => page.evaluate(([n, p]) => window.__fakeBridge.emit(n, p), [name, payload]);
const ENDED = emit('session-ended', { profile: 'work', reason: 'expired' });
const ROLE_FAILED = emit('role-change-failed', { profile: 'work', message: 'no port' });
const SERVER_GONE = emit('sidecar-failed', 'it exited twice');

describe('what an ended connection had open', { timeout: 900000 }, () => {
  let h;
  let apps;
  before(async () => {
    h = await openHarness();
    apps = await startAppServer();
  });
  after(async () => {
    await h.close();
    await apps.close();
  });

  test('closes with it, leaves the program its own dialog, and puts the keyboard on the connect screen', async () => {
    // What is open, how a person opened it, what ended the connection, and the screen after.
    const CASES = [
      ['Rename', async (page) => {
        await fromMenu(tile('f-reports'), 'Rename…')(page);
        await page.keyboard.type(' 2024');
      }, ENDED, 'connect'],
      ['Delete', fromMenu(tile('f-reports'), 'Delete'), ROLE_FAILED, 'connect'],
      ['Move to', fromMenu(tile('p-sales'), 'Move to…'), SERVER_GONE, 'shell'],
      ['the profile menu', (page) => page.click('.profile-menu-trigger'), ENDED, 'connect'],
      ['the updates dialog', emit('check-updates', null), ENDED, 'connect'],
    ];
    const { shot } = screenshotter();
    for (const [i, [name, opens, ends, screen]] of CASES.entries()) {
      const colorScheme = i % 2 === 0 ? 'light' : 'dark';
      const page = await openHome(h, { colorScheme });
      await homeReady(page);
      const connections = new Connections();
      await connections.check(page);
      await opens(page);
      await page.waitForSelector('.modal-backdrop:not([hidden]) .modal, [data-popover]:not([hidden])');
      await ends(page);
      if (screen === 'connect') await waitForScreen(page, 'connect');
      else await page.waitForFunction(() => /stopped/.test(document.getElementById('status-message').textContent));
      await drawn(page);
      if (ends === SERVER_GONE) connections.ended();
      const own = name === 'the updates dialog';
      assert.deepEqual(await connections.check(page), [], name);
      assert.equal(await page.isVisible('#updates-modal .modal'), own, `${name}: the updates dialog`);
      if (screen === 'connect') {
        const where = await page.evaluate(() => ({
          inConnect: document.getElementById('connect').contains(document.activeElement),
          inert: document.getElementById('connect').closest('[inert]') !== null,
        }));
        assert.deepEqual(where, { inConnect: !own, inert: own }, name);
      }
      await shot(page, `connection-ended-${name.replace(/\W+/g, '-').toLowerCase()}-800x600-${colorScheme}.png`);
      // What the keyboard presses now reaches nothing of the ended connection.
      await page.keyboard.press('Enter');
      await drawn(page);
      for (const command of ['save_launchpad', 'sign_out', 'local_settings']) {
        assert.equal((await callsOf(page, command)).length, 0, `${name}: ${command}`);
      }
      assert.deepEqual(page.errors, [], name);
      await page.context().close();
    }
  });

  test('an answer given to a launchpad read again meanwhile is said, not dropped', async () => {
    const page = await openHome(h);
    await homeReady(page);
    await fromMenu(tile('f-reports'), 'Rename…')(page);
    await page.keyboard.type(' 2024');
    // A role move forgets the launchpad and reads it again; the answer lands before the read does.
    await page.evaluate(() => {
      window.__fakeBridge.defer('launchpad');
      window.__fakeBridge.emit('role-changed', { role_id: 2, handshake: { base_url: 'http://127.0.0.1:4100', port: 4100, catalog: null, log: null, endpoint: 'https://api.acme.example', profile: 'work' } });
    });
    await page.waitForFunction(() => window.__fakeBridge.waiting('launchpad') === 1);
    await page.click('#folder-question .modal-actions .primary');
    await page.waitForSelector('#folder-question', { state: 'hidden' });
    await drawn(page);
    assert.match(await page.textContent('#status-message'), /still loading|changed/);
    assert.equal((await callsOf(page, 'save_launchpad')).length, 0);
    await page.context().close();
  });

  test('a dialog over the details panel keeps its own controls and starts on its close button', async () => {
    const { shot } = screenshotter();
    for (const [width, colorScheme] of [[null, 'light'], ['320', 'dark'], [null, 'dark']]) {
      const page = await openHome(h, { colorScheme, storage: { 'brevora-home-section': 'marketplace', ...(width ? { 'brevora-details-width': width } : {}) } });
      await homeReady(page);
      await page.click('.app-card[title="sales"] .app-card-button[aria-label="Details of sales"]', { force: true });
      await page.waitForSelector('#app-details:not([hidden])');
      await emit('check-updates', null)(page);
      await page.waitForSelector('#updates-modal .update-panel button:has-text("Download update")');
      await drawn(page);
      const at = () => page.evaluate(() => document.activeElement.getAttribute('aria-label') || document.activeElement.textContent.trim());
      assert.equal(await at(), 'Close', `panel ${width ?? 'as stored'}: the dialog starts on its close button`);
      const stops = new Set();
      for (let i = 0; i < 6; i++) {
        await page.keyboard.press('Tab');
        stops.add(await at());
        assert.deepEqual(await new Connections().check(page), [], `panel ${width ?? 'as stored'}, Tab ${i + 1}`);
      }
      assert.ok(stops.has('Close') && stops.has('Download update'), `Tab goes round ${[...stops]}`);
      assert.equal((await callsOf(page, 'update_download')).length, 0);
      await shot(page, `updates-over-details-${width ?? 'stored'}-800x600-${colorScheme}.png`);
      await page.context().close();
    }
  });

  for (const colorScheme of ['light', 'dark']) test(`the tab the keyboard is on is wholly in sight, from either end of the strip (${colorScheme})`, async () => {
    const page = await openHome(h, { colorScheme, storage: { 'brevora-home-section': 'marketplace' }, origin: apps.origin });
    await homeReady(page);
    await page.emulateMedia({ reducedMotion: 'reduce' });
    // Every app the account offers opens in a tab of its own: more than the strip shows at once.
    const asked = await page.evaluate(() => {
      const cards = [...document.querySelectorAll('.app-card .app-card-body')];
      for (const card of cards) card.click();
      return cards.length;
    });
    // One of them is in error and does not open; with Launchpad, eleven tabs.
    await page.waitForFunction((n) => document.querySelectorAll('#tab-scroll .tab').length === n - 1, asked);
    await page.evaluate(() => document.querySelector('#tabs .tab[data-key="home"]').focus());
    const keys = colorScheme === 'light' ? ['End', 'ArrowRight', 'ArrowRight', 'ArrowRight', 'End', 'ArrowLeft', 'Home', 'ArrowLeft', 'ArrowLeft'] : ['End', 'ArrowRight', 'ArrowRight'];
    for (const [i, key] of keys.entries()) {
      await page.keyboard.press(key);
      await drawn(page);
      assert.deepEqual(await new Connections().check(page), [], `after ${keys.slice(0, i + 1).join(', ')}`);
    }
    const { shot } = screenshotter();
    await shot(page, `tabs-focused-800x600-${colorScheme}.png`);
    await page.context().close();
  });
});

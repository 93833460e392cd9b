import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { openHarness, screenshotter } from '../harness/browser.mjs';
import { HOME, homeReady, homeSetup } from '../harness/home-fixture.mjs';
import { ROWS, openPage, waitForScreen } from '../harness/page.mjs';

// What draws focus: the control's own outline, shadow, border or fill (or its drawn edge); a text
// box and a dropdown draw theirs on the frame around them.
function looks() {
  const of = (e, part = null) => {
    const s = getComputedStyle(e, part);
    const outline = s.outlineStyle === 'none' || parseFloat(s.outlineWidth) === 0 ? 'none' : `${s.outlineStyle} ${s.outlineWidth} ${s.outlineColor}`;
    return [outline, s.boxShadow, s.borderColor, s.backgroundColor].join(' | ');
  };
  const framed = (e) => (e.matches('input, .dropdown') ? e.closest('.filter-search, .search-box, .dropdown-frame') : null);
  window.__look = (e) => [of(e), of(e, '::after'), framed(e) ? of(framed(e)) : ''].join(' || ');
}

// Tabs through the screen once round; answers each control that shows no sign of holding focus.
async function unmarked(page, limit = 120) {
  await page.evaluate(looks);
  const found = [];
  let first = null;
  for (let step = 0; step < limit; step++) {
    await page.keyboard.press('Tab');
    const seen = await page.evaluate(() => {
      const e = document.activeElement;
      if (!e || e === document.body) return null;
      if (!e.__walkId) e.__walkId = Math.random().toString(36).slice(2);
      const focused = window.__look(e);
      e.blur();
      const plain = window.__look(e);
      e.focus({ preventScroll: true });
      const name = e.getAttribute('aria-label') || e.title || e.id || e.textContent.trim().slice(0, 30) || e.className;
      return { id: e.__walkId, name: `${e.tagName.toLowerCase()} ${name}`, marked: focused !== plain };
    });
    if (!seen) continue;
    if (seen.id === first) break;
    first ??= seen.id;
    if (!seen.marked && !found.includes(seen.name)) found.push(seen.name);
  }
  return found;
}

describe('the keyboard on every screen', { timeout: 900000 }, () => {
  let h;
  before(async () => {
    h = await openHarness();
  });
  after(() => h.close());

  const home = (storage) => openPage(h, { setup: homeSetup, setupArg: HOME, storage });
  const ROOT = { 'brevora-home-section': 'root' };
  const ALL_APPS = { 'brevora-home-section': 'marketplace' };
  // Each screen: where Home opens (none for the connect screen), then what a person does to reach it.
  const SCREENS = [
    ['the connect screen', null, () => {}],
    ['Home as tiles', ROOT, () => {}],
    ['All apps as a list', { ...ALL_APPS, 'brevora-gallery-layout': 'list' }, () => {}],
    ['the details panel', ALL_APPS, async (page) => {
      await page.click('.app-card[title="sales"] .app-card-button[aria-label="Details of sales"]', { force: true });
      await page.waitForSelector('#app-details .chip');
    }],
    ['the profile menu', ROOT, (page) => page.click('.profile-menu-trigger')],
    ['the folder picker', ROOT, async (page) => {
      await page.click('#launchpad-tiles [data-id="p-sales"] .app-card-overlay .action-menu-trigger', { force: true });
      await page.click('.home-menu .menu-item:has-text("Move to…")');
      await page.click('#folder-picker .folder-tree-row[data-id="f-ops"]');
    }],
    ['Settings', ROOT, async (page) => {
      await page.evaluate(() => {
        window.__fakeBridge.answer('local_settings', { cache: true, execution: true, policy_known: false });
        window.__fakeBridge.answer('machine_locations', [{ group: 'Directories', label: 'Cache', key: 'cache', action: 'Open folder', path: '/home/ada/.cache/brevora' }]);
        window.__fakeBridge.emit('show-settings', null);
      });
      await page.waitForSelector('.settingsview.active .locations-group');
    }],
  ];

  async function reach(storage, then) {
    if (!storage) {
      const page = await openPage(h, { setup: (fb) => fb.answer('start_server', 'nothing stored', false) });
      await waitForScreen(page, 'connect');
      return page;
    }
    const page = await home(storage);
    await homeReady(page);
    await then(page);
    return page;
  }

  test('every control that takes focus shows it', async () => {
    for (const [screen, storage, then] of SCREENS) {
      const page = await reach(storage, then);
      assert.deepEqual(await unmarked(page), [], screen);
      assert.deepEqual(page.errors, [], screen);
    }
  });

  test('the buttons of a card and the role control show the keyboard in light and dark', async () => {
    const { shot } = screenshotter();
    for (const colorScheme of ['light', 'dark']) {
      const page = await openPage(h, { setup: homeSetup, setupArg: HOME, storage: { 'brevora-home-section': 'root' }, colorScheme });
      await homeReady(page);
      await page.focus('#launchpad-tiles [data-id="p-sales"]');
      for (const key of ['Tab', 'Tab']) await page.keyboard.press(key);
      await shot(page, `focus-card-${colorScheme}.png`);
      await page.focus('#refresh-apps');
      await page.keyboard.press('Shift+Tab');
      await page.keyboard.press('Tab');
      await shot(page, `focus-refresh-${colorScheme}.png`);
    }
  });

  // Where the keyboard is: the control's own name, and the entry it belongs to.
  const holder = (page) =>
    page.evaluate(() => {
      const a = document.activeElement;
      return a === document.body ? 'body' : [a.closest('[data-id]')?.dataset.id ?? a.dataset.key ?? '', a.getAttribute('aria-label') ?? a.textContent.trim()].join(' ');
    });

  test('opening an app puts the keyboard on its new tab', async () => {
    const WAYS = [
      ['a card', 'root', 'tiles', '#launchpad-tiles [data-id="p-forecast"]', 'Enter'],
      ['its view button', 'root', 'tiles', '#launchpad-tiles [data-id="p-forecast"] .app-card-button[aria-label="View forecast"]', 'Enter'],
      ['a row', 'marketplace', 'list', '#app-list-rows tr[title="forecast"]', 'Enter'],
    ];
    for (const [way, section, layout, control, key] of WAYS) {
      const page = await openPage(h, {
        setup: (fb, home) => {
          (0, eval)(`(${home.setup})`)(fb, home.home);
          fb.answer('app_url', { url: 'http://127.0.0.1:9/app', belongs_to: null });
        },
        setupArg: { setup: homeSetup.toString(), home: HOME },
        storage: { 'brevora-home-section': section, 'brevora-gallery-layout': layout },
      });
      await homeReady(page);
      await page.focus(control);
      await page.keyboard.press(key);
      await page.waitForFunction(() => document.querySelectorAll('#tabs [role="tab"]').length === 2);
      assert.equal(await holder(page), 'forecast/index.html forecast', way);
    }
  });

  test('closing a dialog opened from a menu gives the keyboard back to the button of that menu', async () => {
    const tile = (id) => `#launchpad-tiles [data-id="${id}"] .action-menu-trigger`;
    const tree = (id) => `.home-folders .folder-tree-row[data-id="${id}"] .folder-tree-menu`;
    const DIALOGS = [
      // menu button, item, dialog, how it closes, where the keyboard lands
      [tile('f-reports'), 'New folder…', '#folder-question', 'Escape', 'f-reports Actions for folder Reports'],
      [tile('f-reports'), 'Rename…', '#folder-question', 'Escape', 'f-reports Actions for folder Reports'],
      [tile('f-reports'), 'Rename…', '#folder-question', 'Enter', 'f-reports Actions for folder Reports'],
      [tile('f-reports'), 'Move to…', '#folder-picker', 'Escape', 'f-reports Actions for folder Reports'],
      [tile('f-reports'), 'Delete', '#folder-question', 'Escape', 'f-reports Actions for folder Reports'],
      [tile('p-sales'), 'Move to…', '#folder-picker', 'Escape', 'p-sales Actions for sales'],
      [tree('f-ops'), 'Rename…', '#folder-question', 'Escape', 'f-ops Actions for folder Operations'],
    ];
    const page = await home(ROOT);
    await homeReady(page);
    for (const [button, item, dialog, closing, lands] of DIALOGS) {
      await page.focus(button);
      await page.keyboard.press('Enter');
      await page.click(`[data-popover]:not([hidden]) .menu-item:has-text("${item}")`);
      await page.waitForSelector(`${dialog}:not([hidden])`);
      await page.keyboard.press(closing);
      await page.waitForSelector(dialog, { state: 'hidden' });
      assert.equal(await holder(page), lands, `${item} ${closing}`);
    }

    const connect = await openPage(h, { setup: (fb, rows) => { fb.answer('start_server', 'nothing stored', false); fb.answer('list_profiles', rows); }, setupArg: ROWS });
    await waitForScreen(connect, 'connect');
    await connect.focus('#profile-actions');
    await connect.keyboard.press('Enter');
    await connect.click('[data-popover]:not([hidden]) .menu-item:has-text("Forget")');
    await connect.waitForSelector('#forget-modal:not([hidden])');
    await connect.keyboard.press('Escape');
    assert.equal(await connect.evaluate(() => document.activeElement.id), 'profile-actions');
  });
});

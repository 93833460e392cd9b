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

  // Where the keyboard is, as the dialog it is in (or none) and the control's own name.
  const inDialog = (page, dialog) =>
    page.evaluate((dialog) => {
      const a = document.activeElement;
      return { inside: Boolean(a && a !== document.body && a.closest(`${dialog} .modal`)), name: a === document.body ? 'body' : a.getAttribute('aria-label') || a.id || a.textContent.trim() };
    }, dialog);

  test('an open dialog holds the keyboard: Tab goes round inside it and nothing under it answers', async () => {
    const tile = (id) => `#launchpad-tiles [data-id="${id}"] .action-menu-trigger`;
    const fromMenu = (button, item) => async (page) => {
      await page.focus(button);
      await page.keyboard.press('Enter');
      await page.click(`[data-popover]:not([hidden]) .menu-item:has-text("${item}")`);
    };
    const DIALOGS = [
      // dialog, how a person opens it, on which page
      ['New folder', '#folder-question', fromMenu(tile('f-reports'), 'New folder…'), 'home'],
      ['Rename', '#folder-question', fromMenu(tile('f-reports'), 'Rename…'), 'home'],
      ['Move to', '#folder-picker', fromMenu(tile('p-sales'), 'Move to…'), 'home'],
      ['Delete', '#folder-question', fromMenu(tile('f-reports'), 'Delete'), 'home'],
      ['Software update', '#updates-modal', (page) => page.evaluate(() => window.__fakeBridge.emit('check-updates', null)), 'home'],
      ['Forget', '#forget-modal', fromMenu('#profile-actions', 'Forget'), 'connect'],
    ];
    for (const [name, dialog, opens, where] of DIALOGS) {
      let page;
      if (where === 'home') {
        page = await openPage(h, {
          setup: (fb, home) => {
            (0, eval)(`(${home.setup})`)(fb, home.home);
            fb.answer('update_state', { state: 'idle' });
            fb.answer('update_check', { state: 'available', version: '0.8.0', notes: 'Faster app start.' });
          },
          setupArg: { setup: homeSetup.toString(), home: HOME },
          storage: ROOT,
        });
        await homeReady(page);
      } else {
        page = await openPage(h, { setup: (fb, rows) => { fb.answer('start_server', 'nothing stored', false); fb.answer('list_profiles', rows); }, setupArg: ROWS });
        await waitForScreen(page, 'connect');
      }
      await opens(page);
      await page.waitForSelector(`${dialog}:not([hidden]) .modal`);
      const start = await inDialog(page, dialog);
      assert.ok(start.inside, `${name}: the keyboard starts inside`);
      for (const key of ['Tab', 'Shift+Tab']) {
        const stops = [];
        for (let step = 0; step < 12; step++) {
          await page.keyboard.press(key);
          const at = await inDialog(page, dialog);
          assert.ok(at.inside, `${name}: ${key} ${step + 1} left the dialog for ${at.name}`);
          if (!stops.includes(at.name)) stops.push(at.name);
        }
        assert.ok(stops.length >= 1 && stops.length <= 6, `${name}: ${key} went round ${stops}`);
      }
      // What lies under the scrim cannot take the keyboard, so no key can open it.
      const under = where === 'home' ? '.profile-menu-trigger' : '#profile';
      await page.evaluate((under) => document.querySelector(under).focus(), under);
      assert.ok((await inDialog(page, dialog)).inside, `${name}: focus reached ${under}`);
      await page.keyboard.press('Escape');
      await page.waitForSelector(dialog, { state: 'hidden' });
      const back = await page.evaluate(() => document.activeElement !== document.body && !document.activeElement.closest('[inert]'));
      assert.ok(back, `${name}: the keyboard is given back`);
      assert.equal(await page.evaluate(() => document.querySelectorAll('[inert]').length), 0, `${name}: the page is live again`);
      assert.deepEqual(page.errors, [], name);
      await page.context().close();
    }
  });

  // Where the keyboard stands: nowhere, or a control a person can see, in the screen on show and
  // not under anything asleep.
  const standing = (page) =>
    page.evaluate(() => {
      const a = document.activeElement;
      if (!a || a === document.body) return { on: 'body', visible: false };
      const box = a.getBoundingClientRect();
      const visible = box.width > 0 && box.height > 0 && !a.closest('[inert], [hidden]') && box.right > 0 && box.bottom > 0 && box.left < innerWidth && box.top < innerHeight;
      const pane = document.querySelector('#tabviews > .tabview.active');
      const where = pane?.contains(a) ? 'view' : a.closest('#tabs') ? 'tabs' : a.closest('.topbar') ? 'topbar' : 'elsewhere';
      const entry = a.closest('[data-id], [data-key]');
      return { on: `${entry?.dataset.id ?? entry?.dataset.key ?? ''} ${a.getAttribute('aria-label') ?? a.textContent.trim().slice(0, 40)}`.trim(), visible, where, view: pane?.dataset.tab };
    });

  test('when the control under the keyboard goes away, the keyboard lands on the view, never on the page body', async () => {
    const tile = (id) => `#launchpad-tiles [data-id="${id}"]`;
    const menuItem = (text) => `[data-popover]:not([hidden]) .menu-item:has-text("${text}")`;
    const keys = async (page, control, ...presses) => {
      await page.waitForSelector(control);
      await page.focus(control);
      for (const key of presses) await page.keyboard.press(key);
    };
    const fromMenu = async (page, trigger, item) => {
      await keys(page, trigger, 'Enter');
      await keys(page, menuItem(item), 'Enter');
    };
    const openApp = async (page) => {
      await keys(page, tile('p-forecast'), 'Enter');
      await page.waitForFunction(() => document.querySelectorAll('#tabs [role="tab"]').length === 2);
    };
    const ROADS = [
      // road, what Home opens on, what a person does, where the keyboard may land ('' = anywhere in the view)
      ['a tile removed from the launchpad', 'root', async (page) => fromMenu(page, `${tile('p-sales')} .action-menu-trigger`, 'Remove from launchpad'), /^p-forecast /],
      ['a tile moved away', 'root', async (page) => {
        await fromMenu(page, `${tile('p-sales')} .action-menu-trigger`, 'Move to…');
        await page.click('#folder-picker .folder-tree-row[data-id="f-ops"]');
        await keys(page, '#folder-picker button:has-text("Move here")', 'Enter');
      }, /^p-forecast /],
      ['a folder deleted from the tree', 'root', async (page) => {
        await fromMenu(page, '.home-folders .folder-tree-row[data-id="f-reports"] .folder-tree-menu', 'Delete');
        await keys(page, '#folder-question button:has-text("Delete")', 'Enter');
      }, /^f-ops /],
      ['Enter on a folder tile', 'root', (page) => keys(page, tile('f-reports'), 'Enter'), ''],
      ['Enter on the trail\'s root', 'root', async (page) => {
        await keys(page, tile('f-reports'), 'Enter');
        await keys(page, '#home-title button', 'Enter');
      }, ''],
      ['Browse all apps', 'root', (page) => keys(page, 'button:has-text("Browse all apps")', 'Enter'), ''],
      ['Retry in Home\'s alert', 'root', (page) => keys(page, '#launchpad-error button:has-text("Retry")', 'Enter'), ''],
      ['an app tab closed by its ×', 'root', async (page) => {
        await openApp(page);
        await keys(page, '#tabs [aria-label="Close forecast"]', 'Enter');
      }, /^home /],
      ['an app tab closed from its menu', 'root', async (page) => {
        await openApp(page);
        await fromMenu(page, '#tabs [aria-label="Actions for forecast"]', 'Close tab');
      }, /^home /],
      ['Settings from the profile menu', 'root', async (page) => {
        await page.evaluate(() => {
          window.__fakeBridge.answer('local_settings', { cache: true, execution: true, policy_known: false });
          window.__fakeBridge.answer('machine_locations', []);
        });
        await fromMenu(page, '.profile-menu-trigger', 'Settings');
        await page.waitForSelector('.settingsview.active');
      }, ''],
      ['a local server restart on the folder tree', 'root', async (page) => {
        await page.focus('.home-folders .folder-tree-row[data-id="f-ops"]');
        await page.evaluate(() => window.__fakeBridge.emit('sidecar-restarted', { base_url: 'http://127.0.0.1:4200', port: 4200, catalog: null, log: null, endpoint: 'https://api.acme.example', profile: 'work' }));
        await page.waitForFunction(() => window.__fakeBridge.callsOf('launchpad').length === 2 && window.__fakeBridge.callsOf('list_all_apps').length === 2);
        await page.waitForFunction(() => document.activeElement?.closest?.('.folder-tree-row') && !document.getElementById('home-overlay').hidden === false);
      }, /^f-ops /],
      ['a role move on a tile', 'root', async (page) => {
        await page.focus(tile('p-sales'));
        await page.evaluate(() => window.__fakeBridge.emit('role-changed', { handshake: { base_url: 'http://127.0.0.1:4300', port: 4300, catalog: null, log: null, endpoint: 'https://api.acme.example', profile: 'work' }, role_id: 2, started_in_this_window: false }));
        await page.waitForFunction(() => document.getElementById('home-move-loader').hidden && document.querySelector('#launchpad-tiles [data-id="p-sales"]'));
      }, ''],
    ];
    for (const [road, section, act, lands] of ROADS) {
      const page = await openPage(h, {
        setup: (fb, home) => {
          (0, eval)(`(${home.setup})`)(fb, home.home);
          fb.answer('app_url', { url: 'http://127.0.0.1:9/app', belongs_to: null });
          if (home.road.startsWith('Retry')) fb.answer('launchpad', 'the launchpad could not be read', false, { times: 1 });
          if (home.road.startsWith('Browse')) fb.answer('launchpad', { ...home.home.launchpad, launchpad: { revision: 1, root: { kind: 'folder', id: 'root', name: '', children: [] } } });
        },
        setupArg: { setup: homeSetup.toString(), home: HOME, road },
        storage: { 'brevora-home-section': section },
      });
      await homeReady(page);
      await act(page);
      // The keyboard may be placed a moment later (a dialog's fade, a redraw after a read).
      await page.waitForFunction(() => document.activeElement && document.activeElement !== document.body && !document.activeElement.closest('.modal-backdrop')).catch(() => {});
      const at = await standing(page);
      assert.ok(at.visible, `${road}: the keyboard is on ${at.on}`);
      if (lands) assert.match(at.on, lands, road);
      else assert.equal(at.where, 'view', `${road}: ${at.on} is not in the view on show`);
      // A frame that could not load its app is the browser's error page, where the harness's own
      // storage set-up is refused; that is not the page's fault.
      assert.deepEqual(page.errors.filter((e) => !/localStorage.*Access is denied/.test(e)), [], road);
      await page.context().close();
    }
  });

  test('while the details panel is open, the keyboard passes by what it covers', async () => {
    for (const viewport of [{ width: 1180, height: 800 }, { width: 800, height: 600 }]) {
      const page = await openPage(h, { setup: homeSetup, setupArg: HOME, storage: { 'brevora-home-section': 'marketplace' }, viewport });
      await homeReady(page);
      await page.focus('.app-card[title="sales"] .app-card-button[aria-label="Details of sales"]');
      await page.keyboard.press('Enter');
      await page.waitForSelector('#app-details .chip');
      for (const key of ['Tab', 'Shift+Tab']) {
        for (let step = 0; step < 40; step++) {
          await page.keyboard.press(key);
          const under = await page.evaluate(() => {
            const a = document.activeElement;
            const panel = document.getElementById('app-details');
            if (!a || a === document.body || panel.contains(a)) return null;
            const p = panel.getBoundingClientRect();
            const b = a.getBoundingClientRect();
            const x = (b.left + b.right) / 2;
            const y = (b.top + b.bottom) / 2;
            return x >= p.left && y >= p.top && y <= p.bottom ? a.getAttribute('aria-label') || a.textContent.trim().slice(0, 30) : null;
          });
          assert.equal(under, null, `${viewport.width}: ${key} ${step + 1} went under the panel`);
        }
      }
      assert.equal(await page.isVisible('#app-details'), true, 'the panel stays open');
      assert.deepEqual(page.errors, []);
      await page.context().close();
    }
  });
});

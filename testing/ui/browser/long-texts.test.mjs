import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { openHarness, screenshotter } from '../harness/browser.mjs';
import { APPS, HOME, homeReady, homeSetup } from '../harness/home-fixture.mjs';
import { openPage, waitForScreen } from '../harness/page.mjs';

// 200 characters with few places to break, as names and paths tend to be.
const LONG = `${'quarterly-revenue-reconciliation-'.repeat(6)}`.slice(0, 196) + '-end';
const VIEWPORT = { width: 800, height: 600 };

const longHome = () => {
  const apps = APPS.map((a, i) => (i === 0 ? { ...a, project: LONG, description: LONG, owner_role: { name: LONG, is_system: false }, created_by: { id: 9, name: LONG, you: false } } : a));
  const launchpad = JSON.parse(JSON.stringify(HOME.launchpad));
  launchpad.launchpad.root.children[0].name = LONG;
  launchpad.limits = { ...launchpad.limits, name: 300 };
  return { apps, launchpad };
};

// Every control drawn on screen that lies, even in part, outside the window's width.
function outside(page) {
  return page.evaluate(() => {
    const controls = document.querySelectorAll('button, input, select, textarea, a[href], [tabindex], [role="menuitem"], [role="tab"]');
    const out = [];
    for (const c of controls) {
      if (c.closest('[hidden], [inert]') || c.getClientRects().length === 0) continue;
      const box = c.getBoundingClientRect();
      if (box.width === 0 || box.height === 0) continue;
      // Clipped away by a scrolling ancestor counts as not drawn.
      let clip = c.parentElement;
      let hidden = false;
      while (clip && clip !== document.body) {
        const s = getComputedStyle(clip);
        if (s.overflowX !== 'visible') {
          const r = clip.getBoundingClientRect();
          if (box.right <= r.left || box.left >= r.right) hidden = true;
        }
        clip = clip.parentElement;
      }
      if (hidden) continue;
      if (box.left < -0.5 || box.right > innerWidth + 0.5) {
        const name = c.getAttribute('aria-label') || c.title || c.textContent.trim().slice(0, 30) || c.className;
        out.push(`${name} [${Math.round(box.left)}, ${Math.round(box.right)}]`);
      }
    }
    return out;
  });
}

describe('long texts at 800×600', { timeout: 900000 }, () => {
  let h;
  before(async () => {
    h = await openHarness();
  });
  after(() => h.close());

  const rows = [
    { name: LONG, endpoint: `https://${LONG}.example`, token_store: 'session', default: true, terminal_signed_in: true },
    { name: `${LONG}-2`, endpoint: `https://${LONG}.example/2`, token_store: 'session', default: false, terminal_signed_in: true },
  ];
  const shell = (colorScheme, storage = { 'brevora-home-section': 'root' }) =>
    openPage(h, {
      viewport: VIEWPORT,
      colorScheme,
      storage,
      setup: (fb, { home, rows, long }) => {
        (0, eval)(`(${home.setup})`)(fb, home.home);
        fb.answer('start_server', { base_url: 'http://127.0.0.1:4100', port: 4100, catalog: null, log: null, endpoint: rows[0].endpoint, profile: rows[0].name });
        fb.answer('list_profiles', rows);
        fb.answer('current_user', { user: { name: long } });
        fb.answer('local_settings', { cache: true, execution: true, policy_known: false });
        fb.answer('machine_locations', [{ group: 'Directories', label: 'Cache', key: 'cache', action: 'Open folder', path: `/home/ada/.cache/${long}` }]);
      },
      setupArg: { home: { setup: homeSetup.toString(), home: longHome() }, rows, long: LONG },
    });

  const SCREENS = [
    ['connect', async (colorScheme) => {
      const page = await openPage(h, { viewport: VIEWPORT, colorScheme, setup: (fb, rows) => { fb.answer('start_server', 'nothing stored', false); fb.answer('list_profiles', rows); }, setupArg: rows });
      await waitForScreen(page, 'connect');
      return page;
    }],
    ['connect-profiles', async (colorScheme) => {
      const page = await openPage(h, { viewport: VIEWPORT, colorScheme, setup: (fb, rows) => { fb.answer('start_server', 'nothing stored', false); fb.answer('list_profiles', rows); }, setupArg: rows });
      await waitForScreen(page, 'connect');
      await page.click('#profile');
      return page;
    }],
    ['home-tiles', async (colorScheme) => {
      const page = await shell(colorScheme);
      await homeReady(page);
      return page;
    }],
    ['all-apps-list', async (colorScheme) => {
      const page = await shell(colorScheme, { 'brevora-home-section': 'marketplace', 'brevora-gallery-layout': 'list' });
      await homeReady(page);
      return page;
    }],
    ['details', async (colorScheme) => {
      const page = await shell(colorScheme, { 'brevora-home-section': 'marketplace' });
      await homeReady(page);
      await page.click(`.app-card[title="${LONG}"] .app-card-button[aria-label="Details of ${LONG}"]`, { force: true });
      await page.waitForSelector('#app-details .chip');
      return page;
    }],
    ['profile-menu', async (colorScheme) => {
      const page = await shell(colorScheme);
      await homeReady(page);
      await page.click('.profile-menu-trigger');
      return page;
    }],
    ['profile-switch', async (colorScheme) => {
      const page = await shell(colorScheme);
      await homeReady(page);
      await page.click('.profile-menu-trigger');
      await page.click('.profile-menu-switch .action-menu-trigger');
      return page;
    }],
    ['folder-rename', async (colorScheme) => {
      const page = await shell(colorScheme);
      await homeReady(page);
      await page.click('#launchpad-tiles [data-id="f-reports"] .action-menu-trigger', { force: true });
      await page.click('[data-popover]:not([hidden]) .menu-item:has-text("Rename…")');
      await page.waitForSelector('#folder-question:not([hidden])');
      return page;
    }],
    ['settings', async (colorScheme) => {
      const page = await shell(colorScheme);
      await homeReady(page);
      await page.evaluate(() => window.__fakeBridge.emit('show-settings', null));
      await page.waitForSelector('.settingsview.active .locations-group');
      return page;
    }],
    ['status-error', async (colorScheme) => {
      const page = await shell(colorScheme);
      await homeReady(page);
      await page.evaluate((long) => window.__fakeBridge.emit('sidecar-failed', long), LONG);
      await page.waitForSelector('#status-copy:not([hidden])');
      return page;
    }],
  ];

  test('every control of every screen stays inside the window', async () => {
    const { shot } = screenshotter();
    for (const colorScheme of ['light', 'dark']) {
      for (const [screen, reach] of SCREENS) {
        const page = await reach(colorScheme);
        await shot(page, `long-texts-${screen}-${colorScheme}.png`);
        assert.deepEqual(await outside(page), [], screen);
        assert.equal(await page.evaluate(() => document.documentElement.scrollWidth <= innerWidth), true, `${screen}: the page scrolls sideways`);
        assert.deepEqual(page.errors, [], screen);
        await page.context().close();
      }
    }
  });

  test('the avatar\'s tooltip is dropped while its menu is open', async () => {
    const page = await shell('light');
    await homeReady(page);
    const title = () => page.getAttribute('.profile-menu-trigger', 'title');
    assert.ok((await title())?.startsWith(LONG));
    await page.click('.profile-menu-trigger');
    assert.equal(await title(), null);
    await page.keyboard.press('Escape');
    await page.waitForSelector('.profile-menu', { state: 'hidden' });
    assert.ok((await title())?.startsWith(LONG));
  });
});

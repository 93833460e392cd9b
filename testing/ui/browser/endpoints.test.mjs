import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { openHarness, screenshotter } from '../harness/browser.mjs';
import { HANDSHAKE, openPage, waitForScreen } from '../harness/page.mjs';

const WITH_USER = 'https://ada:s3cret@api.acme.example';
const ROWS = [
  { name: 'work', endpoint: WITH_USER, token_store: 'session', default: true, terminal_signed_in: true },
  { name: 'lab', endpoint: 'https://lab:s3cret@lab.acme.example/', token_store: 'session', default: false, terminal_signed_in: true },
];

// Every place the page shows an endpoint, read as a person meets it (text and tooltip).
const PLACES = [
  ['connect', 'the profile list', async (page) => {
    await page.click('#profile');
    return page.$$eval('.dropdown-note', (notes) => notes.map((n) => n.textContent));
  }],
  ['shell', 'the status bar', (page) => page.$eval('#status-endpoint', (e) => [e.textContent, e.title])],
  ['shell', 'the avatar tooltip', (page) => page.getAttribute('.profile-menu-trigger', 'title')],
  ['shell', 'the profile menu', async (page) => {
    await page.click('.profile-menu-trigger');
    return page.$eval('.profile-menu-subtitle', (e) => [e.textContent, e.title]);
  }],
  ['shell', 'the profiles to switch to', async (page) => {
    await page.click('.profile-menu-trigger');
    await page.click('.profile-menu-switch .action-menu-trigger');
    return page.$$eval('.profile-switch .menu-item', (items) => items.map((i) => i.title));
  }],
];

describe('endpoints are shown without their user name and password', { timeout: 600000 }, () => {
  let h;
  before(async () => {
    h = await openHarness();
  });
  after(() => h.close());

  const open = (screen, colorScheme = 'light') =>
    openPage(h, {
      colorScheme,
      setup: (fb, { rows, handshake }) => {
        fb.answer('list_profiles', rows);
        // Nobody named, so the menu says the endpoint under the profile.
        fb.answer('current_user', { user: null });
        if (handshake) fb.answer('start_server', handshake);
        else fb.answer('start_server', 'nothing stored', false);
      },
      setupArg: { rows: ROWS, handshake: screen === 'shell' ? { ...HANDSHAKE, endpoint: WITH_USER } : null },
    });

  for (const screen of ['connect', 'shell']) {
    test(`on the ${screen} screen`, async () => {
      const page = await open(screen);
      await waitForScreen(page, screen);
      for (const [, place, read] of PLACES.filter(([s]) => s === screen)) {
        const shown = [await read(page)].flat();
        assert.ok(shown.length > 0 && shown.every((t) => t.includes('acme.example')), `${place}: ${shown}`);
        assert.deepEqual(shown.filter((t) => /s3cret|ada:|lab:/.test(t)), [], place);
        await page.keyboard.press('Escape');
        await page.keyboard.press('Escape');
      }
      assert.deepEqual(page.errors, []);
    });
  }

  test('screenshots of the profile list and the profile menu, light and dark', async () => {
    const { shot } = screenshotter();
    for (const colorScheme of ['light', 'dark']) {
      const connect = await open('connect', colorScheme);
      await waitForScreen(connect, 'connect');
      await connect.click('#profile');
      await shot(connect, `endpoints-connect-${colorScheme}.png`);
      const shell = await open('shell', colorScheme);
      await waitForScreen(shell, 'shell');
      await shell.click('.profile-menu-trigger');
      await shell.click('.profile-menu-switch .action-menu-trigger');
      await shot(shell, `endpoints-shell-${colorScheme}.png`);
    }
  });
});

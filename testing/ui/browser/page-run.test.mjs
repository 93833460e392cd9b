import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { startAppServer } from '../harness/app-server.mjs';
import { openHarness, screenshotter } from '../harness/browser.mjs';
import { HOME, homeReady, homeSetup } from '../harness/home-fixture.mjs';
import { HANDSHAKE, openPage, waitForScreen } from '../harness/page.mjs';

// The commands a person's whole path sends, in the order it sends them; reads that repeat
// (profiles, roles, the user, logging) are left out.
const PATH_COMMANDS = new Set(['start_server', 'begin_sign_in', 'list_all_apps', 'app_url', 'switch_role', 'sign_out', 'disconnect']);

describe('one scripted run through the page', { timeout: 600000 }, () => {
  let h;
  let served;
  before(async () => {
    h = await openHarness();
    served = await startAppServer();
  });
  after(async () => {
    await h.close();
    await served.close();
  });

  test('boot → connect → sign-in → Home → open app → role switch → sign out sends the commands in order', async () => {
    const { shot } = screenshotter();
    const page = await openPage(h, {
      setup: (fb, arg) => {
        (0, eval)(`(${arg.homeSetup})`)(fb, arg.home);
        fb.answer('start_server', 'nothing stored', false, { times: 1 });
        fb.answer('list_profiles', []);
        fb.defer('begin_sign_in');
        fb.answer('open_sign_in_page', null);
        fb.answer('app_url', { url: `${arg.origin}/app`, belongs_to: null });
        fb.answer('switch_role', null);
      },
      setupArg: { homeSetup: homeSetup.toString(), home: HOME, origin: served.origin },
      storage: { 'brevora-home-section': 'marketplace' },
    });
    await waitForScreen(page, 'connect');
    await shot(page, 'run-1-connect.png');
    await page.fill('#endpoint', 'acme.example');
    await page.click('#connect-submit');
    await page.waitForFunction(() => window.__fakeBridge.waiting('begin_sign_in') === 1);
    await page.evaluate(() => window.__fakeBridge.emit('sign-in-code', { user_code: 'WDJB-MJHT', link: 'https://acme.example/device', expires_at: 1700000000 }));
    await shot(page, 'run-2-sign-in.png');
    await page.evaluate((hs) => window.__fakeBridge.settle('begin_sign_in', hs), HANDSHAKE);
    await waitForScreen(page, 'shell');
    await homeReady(page);
    await shot(page, 'run-3-home.png');

    await page.click('.app-card[title="forecast"] .app-card-body');
    await page.waitForFunction(() => document.querySelector('[role="tab"][aria-selected="true"]')?.textContent === 'forecast');
    await shot(page, 'run-4-app.png');

    await page.waitForFunction(() => !document.getElementById('role-menu').hidden);
    await page.click('#role-menu .dropdown');
    await page.click('.role-menu-list .dropdown-option >> text=Admin');
    await page.waitForFunction(() => window.__fakeBridge.callsOf('switch_role').length === 1);
    await page.evaluate(() => window.__fakeBridge.answer('list_roles', { roles: [{ id: 1, name: 'Analyst' }, { id: 2, name: 'Admin' }], current_role_id: 2 }));
    await page.evaluate((hs) => window.__fakeBridge.emit('role-changed', { handshake: hs, role_id: 2, started_in_this_window: true }), HANDSHAKE);
    await page.waitForFunction(() => document.getElementById('home-move-loader').hidden);
    await page.waitForFunction(() => document.querySelector('#role-menu .dropdown').textContent.includes('Admin'));
    await shot(page, 'run-5-role.png');

    await page.click('.profile-menu-trigger');
    await page.click('.profile-menu .menu-item:has-text("Sign out")');
    await waitForScreen(page, 'connect');
    await shot(page, 'run-6-signed-out.png');

    const sent = await page.evaluate(() => window.__fakeBridge.calls.map((c) => c.command));
    const path = sent.filter((c) => PATH_COMMANDS.has(c)).filter((c, i, all) => c !== all[i - 1]);
    assert.deepEqual(path, ['start_server', 'begin_sign_in', 'list_all_apps', 'app_url', 'switch_role', 'app_url', 'list_all_apps', 'sign_out', 'disconnect']);
    assert.deepEqual(page.errors, []);
  });
});

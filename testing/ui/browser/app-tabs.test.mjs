import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { startAppServer } from '../harness/app-server.mjs';
import { openHarness } from '../harness/browser.mjs';
import { HOME, homeReady, homeSetup } from '../harness/home-fixture.mjs';
import { callsOf, openPage } from '../harness/page.mjs';

// An app tab's frame asks the page to save or print; only the tab's own frame, still on the origin
// the tab opened it on, is heard.
describe('app tabs and what their frames may ask', { timeout: 600000 }, () => {
  let h;
  let served;
  let elsewhere;
  before(async () => {
    h = await openHarness();
    served = await startAppServer();
    elsewhere = await startAppServer();
  });
  after(async () => {
    await h.close();
    await served.close();
    await elsewhere.close();
  });

  const open = () =>
    openPage(h, {
      setup: (fb, arg) => {
        (0, eval)(`(${arg.homeSetup})`)(fb, arg.home);
        fb.answer('app_url', { url: `${arg.origin}/app`, belongs_to: null });
        fb.answer('app_url', { url: `${arg.origin}/app?b`, belongs_to: { id: 1, name: 'Ada Lovelace', you: true } }, true, { when: { branch: 'q3-targets' } });
        fb.answer('save_app_file', null);
        fb.answer('print_app', null);
      },
      setupArg: { homeSetup: homeSetup.toString(), home: HOME, origin: served.origin },
      storage: { 'brevora-home-section': 'marketplace' },
    });

  const appFrame = async (page, origin) => {
    await page.waitForFunction((o) => [...document.querySelectorAll('.tabview iframe')].some((f) => f.src.startsWith(o)), origin);
    let frame = null;
    while (!frame) {
      frame = page.frames().find((f) => f.url().startsWith(origin));
      if (!frame) await page.waitForTimeout(50);
    }
    await frame.waitForLoadState();
    return frame;
  };

  test('"brevora-save" text reaches save_app_file as UTF-8 bytes; other windows and a navigated frame are not heard', async () => {
    const page = await open();
    await homeReady(page);
    await page.click('.app-card[title="forecast"] .app-card-body');
    const frame = await appFrame(page, served.origin);
    assert.equal(await page.textContent('[role="tab"][aria-selected="true"]'), 'forecast');
    await frame.evaluate(() => parent.postMessage({ type: 'brevora-save', name: 'Q3 rapport é.csv', content: 'a,é' }, '*'));
    await page.waitForFunction(() => window.__fakeBridge.callsOf('save_app_file').length === 1);
    const [save] = await callsOf(page, 'save_app_file');
    assert.deepEqual(save.bytes, [0x61, 0x2c, 0xc3, 0xa9]);
    assert.deepEqual(save.headers, { 'x-brevora-file-name': 'Q3%20rapport%20%C3%A9.csv' });
    await frame.evaluate(() => parent.postMessage({ type: 'brevora-print', url: 'http://127.0.0.1:4100/print/1' }, '*'));
    await page.waitForFunction(() => window.__fakeBridge.callsOf('print_app').length === 1);
    assert.deepEqual((await callsOf(page, 'print_app'))[0].args, { url: 'http://127.0.0.1:4100/print/1', title: 'forecast' });

    // The page's own window, and the same frame once it navigated to another loopback service.
    await page.evaluate(() => window.postMessage({ type: 'brevora-save', name: 'x.txt', content: 'x' }, '*'));
    await frame.goto(`${elsewhere.origin}/other`);
    await frame.evaluate(() => parent.postMessage({ type: 'brevora-save', name: 'y.txt', content: 'y' }, '*'));
    await frame.evaluate(() => parent.postMessage({ type: 'brevora-print', url: 'http://127.0.0.1:4100/print/2' }, '*'));
    await page.evaluate(() => new Promise((r) => setTimeout(r, 300)));
    assert.equal((await callsOf(page, 'save_app_file')).length, 1);
    assert.equal((await callsOf(page, 'print_app')).length, 1);
    assert.deepEqual(page.errors, []);
  });

  test('a branch opened from the details panel gets its own tab with a banner', async () => {
    const page = await open();
    await homeReady(page);
    await page.click('.app-card[title="sales"] .app-card-button[aria-label="Details of sales"]', { force: true });
    await page.waitForSelector('#app-details .chip');
    assert.deepEqual(await page.$$eval('#app-details .chip .chip-label', (c) => c.map((e) => e.textContent)), ['main', 'q3-targets', 'fix-totals']);
    await page.click('#app-details .chip:has-text("q3-targets")');
    await page.waitForSelector('.branch-banner');
    assert.equal(await page.textContent('.branch-banner-text'), 'You are viewing this app on q3-targets, which is yours.');
    assert.equal(await page.textContent('.branch-banner-back'), 'Open main');
    assert.equal(await page.textContent('[role="tab"][aria-selected="true"]'), 'sales · q3-targets');
    assert.deepEqual((await callsOf(page, 'app_url')).map((c) => c.args), [{ project: 'sales', name: 'index.html', branch: 'q3-targets' }]);
    await page.waitForFunction(() => document.getElementById('app-details').hidden);
  });
});

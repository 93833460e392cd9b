import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { startAppServer } from '../harness/app-server.mjs';
import { openHarness } from '../harness/browser.mjs';
import { HOME, homeReady, homeSetup } from '../harness/home-fixture.mjs';
import { HANDSHAKE, callsOf, openPage } from '../harness/page.mjs';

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
    // The frame counts once its navigation to the app has committed; nothing runs between the look
    // and the wait, so a commit cannot slip past.
    let frame = page.frames().find((f) => f.url().startsWith(origin));
    while (!frame) {
      await page.waitForEvent('framenavigated');
      frame = page.frames().find((f) => f.url().startsWith(origin));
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

    // The page's own window, and the same frame once it navigated to another loopback service. A
    // listener added after the page's own runs after it for each message, and the page's answer to
    // one is done before the next listener runs: once it has seen all three, so has the page.
    await page.evaluate(() => {
      window.__heard = 0;
      window.addEventListener('message', (e) => {
        if (/^brevora-/.test(e.data?.type ?? '')) window.__heard += 1;
      });
    });
    await page.evaluate(() => window.postMessage({ type: 'brevora-save', name: 'x.txt', content: 'x' }, '*'));
    await frame.goto(`${elsewhere.origin}/other`);
    await frame.evaluate(() => parent.postMessage({ type: 'brevora-save', name: 'y.txt', content: 'y' }, '*'));
    await frame.evaluate(() => parent.postMessage({ type: 'brevora-print', url: 'http://127.0.0.1:4100/print/2' }, '*'));
    await page.waitForFunction(() => window.__heard === 3);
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

  // A role move whose re-ask fails leaves the tab blank; Refresh asks for the address again.
  test('Refresh of a blank tab asks for its address again; only the newest answer counts', async () => {
    const KEY = 'forecast/index.html';
    const pane = (page) =>
      page.$eval(`.tabview[data-tab="${KEY}"]`, (p) => ({
        src: p.querySelector('iframe').getAttribute('src'),
        blank: !p.querySelector('.tabview-not-reloaded').hidden,
        covered: p.classList.contains('tabview-covered'),
      }));
    const CASES = [
      // what each re-ask answers, in the order asked; what the pane then holds; what the app log says
      ['answers', [{ url: '/app?2' }], { src: '/app?2', blank: false, covered: false }, []],
      ['fails', ['the server is gone'], { src: null, blank: true, covered: false }, [`could not re-open ${KEY}: the server is gone`]],
      ['two, in order', [{ url: '/app?older' }, { url: '/app?newer' }], { src: '/app?newer', blank: false, covered: false }, []],
      ['two, the newer failing', [{ url: '/app?older' }, 'refused'], { src: null, blank: true, covered: false }, [`could not re-open ${KEY}: refused`]],
    ];
    for (const [name, answers, held, logged] of CASES) {
      const page = await open();
      await homeReady(page);
      await page.click('.app-card[title="forecast"] .app-card-body');
      await appFrame(page, served.origin);
      await page.evaluate((hs) => {
        window.__fakeBridge.answer('app_url', 'the role has no key yet', false);
        window.__fakeBridge.emit('role-changed', { handshake: hs, role_id: 2, started_in_this_window: false });
      }, HANDSHAKE);
      await page.waitForFunction((key) => !document.querySelector(`.tabview[data-tab="${key}"] .tabview-not-reloaded`).hidden && !document.querySelector(`.tabview[data-tab="${key}"]`).classList.contains('tabview-covered'), KEY);
      const before = (await callsOf(page, 'record_app_log')).length;
      await page.evaluate(() => window.__fakeBridge.defer('app_url'));
      for (let i = 0; i < answers.length; i++) {
        await page.click(`.tab[data-key="${KEY}"] .tab-menu-trigger`);
        await page.click('.tab-menu .menu-item:has-text("Refresh")');
      }
      await page.waitForFunction((n) => window.__fakeBridge.waiting('app_url') === n, answers.length);
      for (const answer of answers) {
        const ok = typeof answer === 'object';
        await page.evaluate(([a, ok, origin]) => window.__fakeBridge.settle('app_url', ok ? { url: origin + a.url, belongs_to: null } : a, ok), [answer, ok, served.origin]);
      }
      const expected = { ...held, src: held.src && served.origin + held.src };
      await page.waitForFunction(([key, src]) => document.querySelector(`.tabview[data-tab="${key}"] iframe`).getAttribute('src') === src, [KEY, expected.src]);
      assert.deepEqual(await pane(page), expected, name);
      const log = (await callsOf(page, 'record_app_log')).slice(before).map((c) => c.args.message);
      assert.deepEqual(log, logged, name);
      assert.doesNotMatch(await page.textContent('#status-message'), /re-?open/, name);
    }
  });
});

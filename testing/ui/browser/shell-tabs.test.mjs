import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { startAppServer } from '../harness/app-server.mjs';
import { holdClock, kitReady, openHarness } from '../harness/browser.mjs';

const pane = (page, key) =>
  page.evaluate((key) => {
    const p = [...document.querySelectorAll('#tabviews .tabview')].find((e) => e.dataset.tab === key);
    return {
      loader: !p.querySelector('.tab-loading').hidden,
      covered: p.classList.contains('tabview-covered'),
      notReloaded: !p.querySelector('.tabview-not-reloaded').hidden,
      src: p.querySelector('iframe').getAttribute('src'),
    };
  }, key);

describe('shell tabs and framed tabs', { timeout: 600000 }, () => {
  let h;
  let app;
  before(async () => {
    h = await openHarness();
    app = await startAppServer();
  });
  after(async () => {
    await app.close();
    await h.close();
  });

  test('a frame is refused for https, foreign hosts and the page’s own origin; loopback http is framed sandboxed', async () => {
    const page = await h.page({ path: '/__test__/shell.html' });
    await kitReady(page);
    const own = h.server.origin;
    const verdicts = await page.evaluate(
      ([own, port]) =>
        [`https://127.0.0.1:${port}/a`, `http://example.com:${port}/a`, `http://127.0.0.2:${port}/a`, `${own}/a`, 'javascript:alert(1)', 'data:text/html,x', `http://localhost:${port}/a`, `http://127.0.0.1:${port}/a`].map((url) => {
          try {
            return window.shell.frameableUrl(url);
          } catch (e) {
            return e.message.startsWith(`refusing to frame ${url}: a user app is served over http by the sidecar`) ? 'refused' : e.message;
          }
        }),
      [own, app.port],
    );
    assert.deepEqual(verdicts, ['refused', 'refused', 'refused', 'refused', 'refused', 'refused', `http://localhost:${app.port}/a`, `http://127.0.0.1:${app.port}/a`]);
    await page.evaluate((url) => window.shell.openApp('sales', 'index.html', url), `${app.origin}/app`);
    await page.waitForFunction(() => document.querySelector('.tabview[data-tab="sales/index.html"] .tab-loading').hidden);
    assert.equal(await page.getAttribute('.tabview[data-tab="sales/index.html"] iframe', 'sandbox'), 'allow-scripts allow-same-origin allow-modals allow-downloads');
  });

  test('a stalled frame drops its loader at 15 s; a replacement that stalls shows the not-reloaded line', async () => {
    const page = await h.page({ path: '/__test__/shell.html', clock: true });
    await kitReady(page);
    await holdClock(page);
    await page.evaluate((url) => window.shell.openApp('slow', 'index.html', url), `${app.origin}/stall`);
    assert.equal((await pane(page, 'slow/index.html')).loader, true);
    await page.clock.runFor(14000);
    assert.equal((await pane(page, 'slow/index.html')).loader, true);
    await page.clock.runFor(1500);
    assert.deepEqual(await pane(page, 'slow/index.html'), { loader: false, covered: false, notReloaded: false, src: `${app.origin}/stall` });

    // A role move ends the page at once; its new address stalls too.
    await page.evaluate(() => window.shell.tabs.roleLeft());
    const left = await pane(page, 'slow/index.html');
    assert.deepEqual([left.covered, left.src], [true, null]);
    await page.evaluate(() => window.shell.tabs.uncover());
    assert.equal((await pane(page, 'slow/index.html')).covered, true, 'uncover does nothing after roleLeft');
    await page.evaluate((url) => window.shell.tabs.entry('slow/index.html').framed().point(url), `${app.origin}/stall?2`);
    await page.evaluate(() => window.shell.tabs.revealNewPages());
    await page.clock.runFor(15500);
    assert.deepEqual(await pane(page, 'slow/index.html'), { loader: false, covered: false, notReloaded: true, src: null });
  });

  test('a role move covers the tabs, closes the apps the new role cannot see and says so', async () => {
    const page = await h.page({ path: '/__test__/shell.html' });
    await kitReady(page);
    await page.evaluate((origin) => {
      window.shell.openApp('sales', 'index.html', `${origin}/sales`);
      window.shell.openApp('hr', 'index.html', `${origin}/hr`);
      window.shell.openApp('ops', 'board.html', `${origin}/ops`);
    }, app.origin);
    await page.evaluate(() => window.shell.moves.moved({ roleName: 'Analyst', said: null }));
    const during = await page.evaluate(() => [...document.querySelectorAll('#tabviews .tabview[data-tab]:not([data-tab="home"])')].map((p) => p.classList.contains('tabview-covered')));
    assert.deepEqual(during, [true, true, true]);
    assert.equal(await page.evaluate(() => window.shell.homeCovered()), true);
    await page.evaluate(() => {
      window.shell.market.leftOut = ['hr/index.html', 'ops/board.html'];
      window.shell.market.answered = true;
      window.shell.moves.appsRead();
    });
    assert.deepEqual(await page.evaluate(() => window.shell.tabs.open.map((t) => t.key)), ['sales/index.html']);
    assert.deepEqual(await page.evaluate(() => window.shell.said), [['Closed hr and ops: Analyst cannot see them.', false]]);
    assert.deepEqual(await page.evaluate(() => [...document.querySelectorAll('#tab-scroll .tab-label')].map((e) => e.textContent)), ['sales']);
  });

  test('leaving the connection in the middle of a switch or a move leaves no tab covered', async () => {
    for (const start of ['switchStarted', 'moved']) {
      const page = await h.page({ path: '/__test__/shell.html' });
      await kitReady(page);
      await page.evaluate((origin) => window.shell.openApp('sales', 'index.html', `${origin}/sales`), app.origin);
      await page.waitForFunction(() => document.querySelector('.tabview[data-tab="sales/index.html"] .tab-loading').hidden);
      await page.evaluate((start) => window.shell.moves[start]({ roleName: 'Analyst' }), start);
      assert.equal((await pane(page, 'sales/index.html')).covered, true, start);
      await page.evaluate(() => window.shell.moves.left());
      await page.waitForFunction(() => document.querySelector('.tabview[data-tab="sales/index.html"] .tab-loading').hidden);
      const { covered, notReloaded } = await pane(page, 'sales/index.html');
      assert.deepEqual({ covered, notReloaded }, { covered: false, notReloaded: false }, start);
      assert.equal(await page.evaluate(() => window.shell.homeCovered()), false, start);
    }
  });

  test('the strip: keys, closing, the context menu and keys holding a space', async () => {
    const page = await h.page({ path: '/__test__/shell.html' });
    await kitReady(page);
    await page.evaluate((origin) => {
      window.shell.openApp('a b', 'x', `${origin}/1`);
      window.shell.openApp('a', 'b x', `${origin}/2`);
    }, app.origin);
    const active = () => page.evaluate(() => window.shell.tabs.active);
    assert.equal(await active(), 'a/b x');
    await page.focus('#tab-scroll .tab[data-key="a/b x"]');
    await page.keyboard.press('ArrowRight');
    assert.equal(await active(), 'home', 'ArrowRight on the last tab wraps to Home');
    await page.keyboard.press('ArrowLeft');
    assert.equal(await active(), 'a/b x');
    await page.keyboard.press('Home');
    await page.keyboard.press('End');
    assert.equal(await active(), 'a/b x');
    await page.focus('#tab-scroll .tab[data-key="a/b x"] .tab-close');
    await page.keyboard.press('ArrowLeft');
    assert.equal(await active(), 'a/b x', 'a key on the close button does nothing to the strip');
    assert.equal(await page.locator('#tab-scroll .tab').count(), 2);

    await page.click('#tab-scroll .tab[data-key="a b/x"] .tab-menu-trigger', { force: true });
    assert.deepEqual(await page.evaluate(() => [...document.querySelectorAll('.tab-menu .menu-item')].filter((b) => !b.hidden).map((b) => b.textContent)), ['Refresh', 'Close tab']);
    await page.click('#tab-scroll .tab[data-key="a b/x"] .tab-menu-trigger', { force: true });
    assert.equal(await page.isVisible('.tab-menu'), false, 'pressing the open menu’s button closes it');
    await page.click('#tab-scroll .tab[data-key="a b/x"] .tab-close', { force: true });
    assert.equal(await active(), 'a/b x', 'closing another tab keeps the active one');
    await page.click('#tab-scroll .tab[data-key="a/b x"] .tab-close');
    assert.equal(await active(), 'home');
    assert.equal(await page.locator('#tabviews .tabview').count(), 1);
  });
});

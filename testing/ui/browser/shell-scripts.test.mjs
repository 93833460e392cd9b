import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { openHarness } from '../harness/browser.mjs';

describe("the shell's page scripts in the page under its real policy", { timeout: 600000 }, () => {
  let h;
  before(async () => {
    h = await openHarness();
  });
  after(() => h.close());

  test('the page loads with the bridge and the three plugin extensions put in before it', async () => {
    const page = await h.page({ path: '/', bridge: 'shell' });
    // The fake channel allows no start, so the page boots on to the connect screen.
    await page.waitForFunction(() => !document.getElementById('connect').hidden);
    assert.equal(await page.evaluate(() => document.documentElement.getAttribute('data-theme')), 'light');
    assert.deepEqual(
      await page.evaluate(() => ({
        bridge: Object.keys(window.brevoraShell).sort(),
        plugins: Object.keys(window.brevoraShell.plugins),
      })),
      { bridge: ['invoke', 'listen', 'plugins', 'version'], plugins: ['dialog', 'opener', 'updater'] },
    );
    assert.deepEqual(await page.evaluate(() => window.__violations), []);
    assert.deepEqual(page.errors, []);
  });

  test("the page's version query answers through the bridge", async () => {
    const page = await h.page({ path: '/', bridge: 'shell' });
    const answer = await page.evaluate(async () => {
      const { shellBridge } = await import('/common/bridge.js');
      // The page asks for the version itself at load; only the query made here counts.
      const asked = () => window.__fakeChannel.posted.map((c) => c.command).filter((c) => c === 'app.version');
      const before = asked().length;
      const version = await shellBridge().version();
      return { version, calls: asked().slice(before) };
    });
    assert.deepEqual(answer, { version: '0.7.1', calls: ['app.version'] });
  });

  test("the page's listening and calls travel the channel both ways", async () => {
    const page = await h.page({ path: '/', bridge: 'shell' });
    const got = await page.evaluate(async () => {
      const { shellBridge } = await import('/common/bridge.js');
      const bridge = shellBridge();
      const seen = [];
      // The page follows "update-state" itself from load; only the listener added here counts.
      const own = () => window.__fakeChannel.listeners().filter((e) => e === 'update-state');
      const before = own().length;
      let delivered;
      const first = new Promise((r) => (delivered = r));
      const stop = await bridge.listen('update-state', (e) => {
        seen.push(e.payload);
        delivered();
      });
      window.__fakeChannel.emit('update-state', { kind: 'checking' });
      await first;
      const posted = window.__fakeChannel.posted.length;
      stop();
      await window.__fakeChannel.whenPosted('event.unlisten', posted);
      window.__fakeChannel.emit('update-state', { kind: 'idle' });
      window.__fakeChannel.answer('start_server', { port: 4100 });
      // The channel delivers in the order it sends, so an "idle" it sent would be here before these answers.
      const started = await bridge.invoke('start_server');
      const refused = await bridge.invoke('dialog.open').catch((e) => `refused: ${e}`);
      return { seen, started, refused, listeners: own().slice(before) };
    });
    assert.deepEqual(got, {
      seen: [{ kind: 'checking' }],
      started: { port: 4100 },
      refused: 'refused: dialog.open not allowed',
      listeners: [],
    });
  });

  test('plugin extensions without the bridge do nothing', async () => {
    const page = await h.page({ path: '/', bridge: ['dialog-bridge', 'opener-bridge', 'updater-bridge'] });
    await page.waitForFunction(() => !document.getElementById('connect').hidden);
    assert.equal(await page.evaluate(() => typeof window.brevoraShell), 'undefined');
    assert.deepEqual(page.errors, []);
  });

  test('the bridge without the shell channel does nothing', async () => {
    const page = await h.page({ path: '/', bridge: ['shell-bridge', 'dialog-bridge'] });
    await page.waitForFunction(() => !document.getElementById('connect').hidden);
    assert.equal(await page.evaluate(() => typeof window.brevoraShell), 'undefined');
    assert.deepEqual(page.errors, []);
  });
});

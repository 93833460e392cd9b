import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { openHarness } from '../harness/browser.mjs';
import { HANDSHAKE, callsOf, openPage, openShell, waitForScreen } from '../harness/page.mjs';

const status = (p) => p.evaluate(() => {
  const m = document.getElementById('status-message');
  return { text: m.textContent, error: m.classList.contains('error') };
});
const logged = (p) => callsOf(p, 'record_app_log').then((calls) => calls.map((c) => c.args.message));

describe('what the program tells the page unasked, and the page’s own failures', { timeout: 600000 }, () => {
  let h;
  before(async () => {
    h = await openHarness();
  });
  after(() => h.close());

  test('set-up reports: empty ones change nothing; those heard before the shell is up are said once it is', async () => {
    const p = await openPage(h, { setup: (fb) => fb.defer('start_server') });
    await p.waitForFunction(() => window.__fakeBridge.waiting('start_server') === 1);
    await p.evaluate(() => {
      const fb = window.__fakeBridge;
      fb.emit('agents-configured', { configured: ['Cursor'] });
      fb.emit('agents-configured', { configured: [], failed: ['Zed'] });
      fb.emit('agents-configured', { configured: ['Claude Code'] });
    });
    await p.evaluate((hs) => window.__fakeBridge.settle('start_server', hs), HANDSHAKE);
    await waitForScreen(p, 'shell');
    await p.waitForFunction(() => document.getElementById('status-message').textContent.includes('configure'));
    assert.deepEqual(await status(p), { text: "couldn't configure Zed", error: true });

    await p.evaluate(() => {
      const fb = window.__fakeBridge;
      fb.emit('agents-configured', { configured: [], failed: [] });
      fb.emit('path-configured', {});
    });
    assert.deepEqual(await status(p), { text: "couldn't configure Zed", error: true });
    assert.equal(await p.evaluate(() => document.getElementById('notice-bar').hidden), true);

    await p.evaluate(() => window.__fakeBridge.emit('path-configured', { notice: 'Open a new terminal to use brevora.' }));
    assert.equal(await p.textContent('#notice-bar .alert-reason'), 'Open a new terminal to use brevora.');
    await p.evaluate(() => window.__fakeBridge.emit('path-configured', { error: 'permission denied' }));
    assert.deepEqual(await status(p), { text: "Couldn't add brevora to your PATH: permission denied", error: true });
  });

  test('window errors and unhandled rejections are logged; only those with an error are said', async () => {
    const p = await openShell(h);
    await waitForScreen(p, 'shell');
    await p.waitForFunction(() => document.getElementById('status-message').textContent !== '');
    const before = await status(p);
    await p.evaluate(() => window.dispatchEvent(new ErrorEvent('error', { message: 'Script error.', filename: 'x.js', lineno: 3 })));
    await p.waitForFunction(() => window.__fakeBridge.callsOf('record_app_log').some((c) => c.args.message.startsWith('window error')));
    assert.deepEqual(await status(p), before, 'an error without an error object is not said');
    await p.evaluate(() => window.dispatchEvent(new ErrorEvent('error', { message: 'boom', filename: 'y.js', lineno: 9, error: new Error('the view broke') })));
    await p.evaluate(() => {
      Promise.reject({ message: 'nobody caught this' });
    });
    await p.waitForFunction(() => window.__fakeBridge.callsOf('record_app_log').some((c) => c.args.message.startsWith('unhandled')));
    const lines = (await logged(p)).filter((m) => m.startsWith('window error') || m.startsWith('unhandled'));
    assert.deepEqual(lines, ['window error: Script error. (x.js:3)', 'window error: boom (y.js:9)', 'unhandled rejection: nobody caught this']);
    assert.deepEqual(await status(p), { text: 'nobody caught this', error: true });
  });
});

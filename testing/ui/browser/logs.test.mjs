import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { holdClock, openHarness, screenshotter } from '../harness/browser.mjs';
import { HANDSHAKE, callsOf, openPage, openShell, waitForScreen } from '../harness/page.mjs';

// A log of `count` entries from `first` on, as the program pages it.
function page(first, count, { more = false, lost = false } = {}) {
  const sources = ['server', 'shell', 'app'];
  const entries = Array.from({ length: count }, (_, i) => ({
    sequence: first + i,
    source: sources[(first + i) % 3],
    stamp: `2026-12-17 15:0${(first + i) % 10}:00.${String(first + i).padStart(3, '0')}`,
    message: (first + i) % 4 === 0 ? `query refused: table "orders" not found\n  at line ${first + i}` : `request ${first + i} answered in ${(first + i) % 90} ms`,
  }));
  return { directory: '/home/ada/.local/state/brevora/logs', entries, matching: count, total: count, more_before: more, anchor_lost: lost };
}

const reads = (p) => callsOf(p, 'read_server_log').then((calls) => calls.map((c) => c.args));
const rowSequences = (p) => p.$$eval('#logs-rows tr td.logs-col-message', (cells) => cells.map((c) => c.textContent));

async function openLogs(h, setup, options = {}) {
  const p = await openShell(h, { clock: true, ...options });
  await waitForScreen(p, 'shell');
  await holdClock(p);
  await p.evaluate(setup);
  await p.evaluate(() => window.__fakeBridge.emit('show-logs', null));
  await p.waitForSelector('.logsview.active #logs-rows tr');
  return p;
}

describe('the logs view', { timeout: 600000 }, () => {
  let h;
  before(async () => {
    h = await openHarness();
  });
  after(() => h.close());

  test('the poll appends, a lost anchor starts again, and three keystrokes within 150 ms give one read', async () => {
    const p = await openLogs(h, `(${(first) => {
      const fb = window.__fakeBridge;
      fb.answer('read_server_log', first);
    }})(${JSON.stringify(page(1, 3))})`);
    assert.equal(await p.textContent('#logs-path'), '/home/ada/.local/state/brevora/logs');
    assert.equal((await rowSequences(p)).length, 3);
    await p.evaluate((next) => window.__fakeBridge.answer('read_server_log', next, true, { when: { after: 3 }, times: 1 }), page(4, 2));
    await p.evaluate(() => window.__fakeBridge.answer('read_server_log', { entries: [] }, true, { when: { after: 5 } }));
    await p.clock.runFor(1000);
    await p.waitForFunction(() => document.querySelectorAll('#logs-rows tr').length === 5);
    assert.deepEqual((await reads(p)).at(-1), { search: null, sort: 'stamp', descending: false, limit: 300, after: 3 });

    // A poll told its anchor is gone reads the newest page again.
    await p.evaluate((lost) => window.__fakeBridge.answer('read_server_log', lost, true, { when: { after: 5 }, times: 1 }), { entries: [], anchor_lost: true });
    await p.evaluate((fresh) => window.__fakeBridge.answer('read_server_log', fresh), page(10, 2));
    await p.clock.runFor(1000);
    await p.waitForFunction(() => document.querySelectorAll('#logs-rows tr').length === 2);

    const before = (await reads(p)).length;
    await p.click('.logsview .search-box-input');
    await p.keyboard.type('ord');
    await p.clock.runFor(100);
    assert.equal((await reads(p)).length, before, 'nothing read while typing');
    await p.evaluate((found) => window.__fakeBridge.answer('read_server_log', found, true, { when: { search: 'ord' } }), page(12, 1));
    await p.clock.runFor(150);
    await p.waitForFunction(() => document.querySelector('#logs-rows mark')?.textContent === 'ord');
    const searched = (await reads(p)).slice(before).filter((a) => a.after === undefined);
    assert.deepEqual(searched.map((a) => a.search), ['ord']);
    assert.deepEqual(await p.$$eval('#logs-rows mark', (m) => m.map((x) => x.textContent)), ['ord']);

    await p.evaluate(() => window.__fakeBridge.answer('read_server_log', { directory: '/x', entries: [] }, true, { when: { search: 'zzz' } }));
    await p.fill('.logsview .search-box-input', 'zzz');
    await p.clock.runFor(200);
    await p.waitForFunction(() => !document.getElementById('logs-empty-note').hidden);
    assert.equal(await p.textContent('#logs-empty-note'), 'Nothing in the log matches “zzz”.');
    assert.deepEqual(p.errors, []);
  });

  test('paging older entries in keeps the line being read; a failing poll keeps the rows, the next good read clears it', async () => {
    const p = await openLogs(h, `(${(newest, older) => {
      const fb = window.__fakeBridge;
      fb.answer('read_server_log', newest);
      fb.answer('read_server_log', older, true, { when: { before: 1000 } });
      fb.answer('read_server_log', { entries: [] }, true, { when: { after: 1299 } });
    }})(${JSON.stringify(page(1000, 300, { more: true }))}, ${JSON.stringify(page(700, 300))})`, { viewport: { width: 1180, height: 700 } });
    await p.waitForFunction(() => {
      const s = document.getElementById('logs-output');
      return s.scrollTop > 0 && s.scrollHeight - s.scrollTop - s.clientHeight < 2;
    });
    const where = () =>
      p.evaluate(() => {
        const row = [...document.querySelectorAll('#logs-rows tr')].find((r) => r.textContent.includes('request 1001 '));
        return Math.round(row.getBoundingClientRect().top);
      });
    await p.evaluate(() => {
      const s = document.getElementById('logs-output');
      s.scrollTop = 10;
      s.dispatchEvent(new Event('scroll'));
    });
    const seen = await where();
    await p.waitForFunction(() => document.querySelectorAll('#logs-rows tr').length === 600);
    assert.equal(await where(), seen, 'the line being read stays put');
    assert.deepEqual((await reads(p)).filter((a) => a.before !== undefined).map((a) => a.before), [1000]);

    await p.evaluate(() => window.__fakeBridge.answer('read_server_log', { message: 'the program is busy' }, false, { when: { after: 1299 }, times: 2 }));
    await p.clock.runFor(1000);
    await p.waitForFunction(() => !document.getElementById('logs-trouble').hidden);
    assert.equal(await p.textContent('#logs-trouble .alert-reason'), 'the program is busy');
    assert.equal(await p.$$eval('#logs-rows tr', (r) => r.length), 600);
    await p.clock.runFor(2000);
    await p.waitForFunction(() => document.getElementById('logs-trouble').hidden);
  });

  test('opened before the shell is up it stands alone; entering the shell takes it down', async () => {
    const p = await openPage(h, {
      setup: (fb, log) => {
        fb.defer('start_server');
        fb.answer('read_server_log', log);
      },
      setupArg: page(1, 4),
    });
    await p.waitForFunction(() => window.__fakeBridge.waiting('start_server') === 1);
    await p.evaluate(() => window.__fakeBridge.emit('show-logs', null));
    await p.waitForSelector('#logs-standalone:not([hidden]) #logs-rows tr');
    await p.evaluate((hs) => window.__fakeBridge.settle('start_server', hs), HANDSHAKE);
    await waitForScreen(p, 'shell');
    await p.waitForFunction(() => document.getElementById('logs-standalone').hidden && !document.querySelector('.logsview'));
    await p.evaluate(() => window.__fakeBridge.emit('show-logs', null));
    await p.waitForSelector('.shell .logsview.active #logs-rows tr');
    assert.equal(await p.$$eval('.logsview', (v) => v.length), 1);
  });

  test('screenshots of the log, light and dark', async () => {
    const { files, shot } = screenshotter();
    for (const theme of ['light', 'dark']) {
      const p = await openLogs(h, `window.__fakeBridge.answer('read_server_log', ${JSON.stringify(page(1, 40))})`, { colorScheme: theme });
      await shot(p, `logs-${theme}.png`);
      await p.evaluate((found) => window.__fakeBridge.answer('read_server_log', found, true, { when: { search: 'orders' } }), page(4, 3));
      await p.fill('.logsview .search-box-input', 'orders');
      await p.clock.runFor(200);
      await p.waitForSelector('#logs-rows mark');
      await shot(p, `logs-search-${theme}.png`);
    }
    assert.equal(files.length, 4);
  });
});

import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { startAppServer } from '../harness/app-server.mjs';
import { openHarness } from '../harness/browser.mjs';
import { homeReady } from '../harness/home-fixture.mjs';
import { Connections, drawn, openHome } from '../harness/keyboard-checks.mjs';

// A keyboard user at 800×600 among the program's own news: a seeded walk of keys and events, with
// what must always hold checked after every step. A failure prints the seed and the steps, and
// BREVORA_WALK_SEED replays one.
const SEEDS = [Number(process.env.BREVORA_WALK_SEED ?? 48)];
const STEPS = 300;

const KEYS = [
  ['Tab', 30], ['Shift+Tab', 14], ['Enter', 9], ['Space', 4], ['Escape', 9],
  ['ArrowDown', 5], ['ArrowUp', 3], ['ArrowRight', 5], ['ArrowLeft', 3], ['End', 2], ['Home', 2],
];
const EVENTS = [['session-ended', 2], ['role-change-failed', 1], ['check-updates', 2], ['sidecar-failed', 1], ['refresh', 2]];

function seeded(seed) {
  let s = seed >>> 0;
  return () => {
    s = (s + 0x6d2b79f5) >>> 0;
    let t = s;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

function weighted(random, table) {
  const total = table.reduce((sum, [, w]) => sum + w, 0);
  let at = random() * total;
  for (const [name, w] of table) {
    at -= w;
    if (at < 0) return name;
  }
  return table[table.length - 1][0];
}

const shellUp = (page) => page.evaluate(() => !document.getElementById('shell').hidden);

// The program's news, each waited on until the page has answered it.
async function happen(page, event, connections) {
  const up = await shellUp(page);
  if (event === 'refresh') {
    if (!up) return;
    await page.evaluate(() => document.getElementById('refresh-apps').click());
    await page.waitForFunction(() => document.getElementById('refresh-apps').dataset.state !== 'pending');
    return;
  }
  const payload = {
    'session-ended': { profile: 'work', reason: 'expired' },
    'role-change-failed': { profile: 'work', message: 'no port' },
    'check-updates': null,
    'sidecar-failed': 'it exited twice',
  }[event];
  await page.evaluate(([n, p]) => window.__fakeBridge.emit(n, p), [event, payload]);
  if (event === 'check-updates') await page.waitForSelector('#updates-modal:not([hidden]) .modal');
  else if (up && event === 'sidecar-failed') {
    await page.waitForFunction(() => /stopped/.test(document.getElementById('status-message').textContent));
    connections.ended();
  } else if (up) await page.waitForFunction(() => !document.getElementById('connect').hidden && document.getElementById('booting').hidden);
}

describe('a keyboard walk among the program\'s events', { timeout: 900000 }, () => {
  let h;
  let apps;
  before(async () => {
    h = await openHarness();
    apps = await startAppServer();
  });
  after(async () => {
    await h.close();
    await apps.close();
  });

  for (const seed of SEEDS) {
    test(`seed ${seed}: focus stays on a live control, nothing outlives its connection, the focused tab is in sight`, async () => {
      const page = await openHome(h, { origin: apps.origin, storage: { 'brevora-home-section': 'marketplace' } });
      await homeReady(page);
      await page.emulateMedia({ reducedMotion: 'reduce' });
      // Every app opens in a tab, more than the strip shows; the walk starts back on the Launchpad.
      const cards = await page.evaluate(() => {
        const all = [...document.querySelectorAll('.app-card .app-card-body')];
        for (const card of all) card.click();
        return all.length;
      });
      await page.waitForFunction((n) => document.querySelectorAll('#tab-scroll .tab').length === n - 1, cards);
      await page.click('#tabs .tab[data-key="home"]');
      const random = seeded(seed);
      const connections = new Connections();
      const steps = [];
      await connections.check(page);
      for (let i = 0; i < STEPS; i++) {
        const isEvent = random() < 0.08;
        const step = isEvent ? weighted(random, EVENTS) : weighted(random, KEYS);
        steps.push(step);
        if (isEvent) await happen(page, step, connections);
        else await page.keyboard.press(step);
        await page.waitForFunction(() => document.getElementById('booting').hidden);
        await drawn(page);
        const faults = await connections.check(page, step);
        assert.deepEqual(faults, [], `seed ${seed}, step ${i + 1}: ${steps.join(', ')}`);
      }
      await page.context().close();
    });
  }
});

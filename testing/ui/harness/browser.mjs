// Debian's chromium driven by playwright-core: headless, nothing fetched from the network, a new
// temporary profile per launch (playwright makes one for every launch).
import { mkdirSync, readFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { afterEach, beforeEach } from 'node:test';
import { chromium } from 'playwright-core';
import { startServer } from './server.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const fakeBridge = readFileSync(join(here, 'fake-bridge.js'), 'utf8');
const fakeChannel = readFileSync(join(here, 'fake-channel.js'), 'utf8');
const violations = readFileSync(join(here, 'violations.js'), 'utf8');

// The scripts the shell puts into the page, by name, in the order it adds them.
export const pageScriptsDir = process.env.BREVORA_PAGE_SCRIPTS_DIR ?? join(here, '../../../desktop/assets/page_scripts');
export const PAGE_SCRIPTS = ['shell-relay', 'shell-bridge', 'dialog-bridge', 'opener-bridge', 'updater-bridge'];
export function pageScript(name) {
  return readFileSync(join(pageScriptsDir, `${name}.js`), 'utf8');
}

export const CHROMIUM = process.env.BREVORA_CHROMIUM ?? '/usr/bin/chromium';
// Starts CHROMIUM at the priority of the rest of the suite.
const LAUNCHER = join(here, 'chromium.sh');
const ARGS = [
  '--no-sandbox',
  '--disable-gpu',
  '--disable-quic',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
  '--no-first-run',
];

// Every page a test opens is closed when that test ends: a page left open goes on drawing (a
// spinner turns for ever) and takes the processor from the tests after it. Pages opened in a suite's
// `before` hook are opened before any test's mark, so they live until their harness closes.
const opened = [];
const marks = [];
beforeEach(() => {
  marks.push(opened.length);
});
afterEach(async () => {
  const ending = opened.splice(marks.pop() ?? opened.length);
  await Promise.all(ending.map((context) => context.close().catch(() => {})));
});

export function launchOptions() {
  return { executablePath: LAUNCHER, env: { ...process.env, BREVORA_CHROMIUM: CHROMIUM }, headless: true, args: [...ARGS] };
}

// One browser and one server for a test file; `page()` gives a fresh context. Its `bridge` is
// 'fake' (a stand-in of the bridge itself), 'shell' (the shell's own page scripts over a fake
// channel), or a list of page script names put in with no channel at all.
export async function openHarness() {
  const server = await startServer();
  const browser = await chromium.launch(launchOptions());
  const contexts = [];
  return {
    server,
    browser,
    // `setup(fakeBridge, arg)` runs right after the fake bridge is installed, before any page
    // script, so a boot sees the answers it sets; it is sent as text and must stand alone.
    async page({ colorScheme = 'light', storage = null, clock = false, path = '/__test__/kit.html', viewport, bridge = 'fake', setup = null, setupArg = null } = {}) {
      const context = await browser.newContext({ colorScheme, viewport: viewport ?? { width: 1180, height: 800 } });
      contexts.push(context);
      opened.push(context);
      // One init script, since the order of several is not promised.
      const scripts = [violations];
      if (bridge === 'fake') {
        scripts.push(fakeBridge);
        if (setup) scripts.push(`(${setup.toString()})(window.__fakeBridge, ${JSON.stringify(setupArg)})`);
      } else if (bridge === 'shell') scripts.push(fakeChannel, ...PAGE_SCRIPTS.map(pageScript));
      else scripts.push(...bridge.map(pageScript));
      await context.addInitScript(scripts.join('\n;\n'));
      if (storage) {
        await context.addInitScript((entries) => {
          for (const [k, v] of Object.entries(entries)) localStorage.setItem(k, v);
        }, storage);
      }
      // Page loads take seconds on a loaded two-core machine: wait generously, never on a timer.
      context.setDefaultTimeout(120000);
      context.setDefaultNavigationTimeout(120000);
      const page = await context.newPage();
      page.errors = [];
      page.on('pageerror', (e) => page.errors.push(String(e)));
      page.on('console', (m) => {
        if (m.type() === 'error' && !m.location()?.url?.endsWith('/favicon.ico')) page.errors.push(m.text());
      });
      if (clock) await page.clock.install();
      if (path) await page.goto(server.origin + path);
      return page;
    },
    async close() {
      for (const c of contexts) await c.close().catch(() => {});
      await browser.close();
      await server.close();
    },
  };
}

export function artefactsDir() {
  const dir = process.env.BREVORA_UI_ARTEFACTS ?? join(here, '../artefacts');
  mkdirSync(dir, { recursive: true });
  return dir;
}

// Takes screenshots into the artefacts and remembers their files, for a check that each was written.
export function screenshotter() {
  const dir = artefactsDir();
  const files = [];
  const shot = async (page, name) => {
    const file = join(dir, name);
    await page.screenshot({ path: file, animations: 'disabled' });
    files.push(file);
  };
  return { files, shot };
}

// Stops the page's installed clock so that only the test moves time from here on: on a loaded
// machine the real time between two steps would otherwise count towards the timers under test.
// The pause lands a little ahead of the page's now, since time moves while the call travels.
export async function holdClock(page) {
  for (const ahead of [20, 100, 500, 2000]) {
    const now = await page.evaluate(() => Date.now());
    try {
      await page.clock.pauseAt(now + ahead);
      return;
    } catch (error) {
      if (!/past/.test(String(error))) throw error;
    }
  }
  throw new Error('the page clock kept running past every pause');
}

// The page's answer to what it was just told (its promise chains, then a render) is done once a frame
// has been drawn and a task has run after it: a test reads the screen then, not after a set time.
export function nextFrame(page) {
  return page.evaluate(() => new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0))));
}

export async function kitReady(page) {
  await page.waitForSelector('body[data-ready="true"]', { state: 'attached', timeout: 30000 });
}

// The element's state as a plain object, for table-driven comparisons.
export function focused(page) {
  return page.evaluate(() => {
    const a = document.activeElement;
    return a ? a.id || a.getAttribute('aria-label') || a.textContent.trim() : null;
  });
}

// Debian's chromium driven by playwright-core: headless, nothing fetched from the network, a new
// temporary profile per launch (playwright makes one for every launch).
import { mkdirSync, readFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';
import { startServer } from './server.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const fakeBridge = readFileSync(join(here, 'fake-bridge.js'), 'utf8');

export const CHROMIUM = process.env.BREVORA_CHROMIUM ?? '/usr/bin/chromium';
const ARGS = [
  '--no-sandbox',
  '--disable-gpu',
  '--disable-quic',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
  '--no-first-run',
];

// One browser and one server for a test file; `page()` gives a fresh context with the fake bridge.
export async function openHarness() {
  const server = await startServer();
  const browser = await chromium.launch({ executablePath: CHROMIUM, headless: true, args: ARGS });
  const contexts = [];
  return {
    server,
    browser,
    async page({ colorScheme = 'light', storage = null, clock = false, path = '/__test__/kit.html', viewport } = {}) {
      const context = await browser.newContext({ colorScheme, viewport: viewport ?? { width: 1180, height: 800 } });
      contexts.push(context);
      await context.addInitScript(fakeBridge);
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

import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';
import { startAppServer } from '../harness/app-server.mjs';
import { kitReady, openHarness } from '../harness/browser.mjs';
import { uiRoot } from '../harness/server.mjs';

describe('the page under its real content security policy', { timeout: 600000 }, () => {
  let h;
  before(async () => {
    h = await openHarness();
  });
  after(() => h.close());

  test('the policy sent is the one the build made, admitting the theme script by hash', () => {
    const policy = h.server.policies['/index.html'];
    assert.match(policy, /^default-src 'self'; img-src 'self' data:; style-src 'self' 'unsafe-inline'; script-src 'self' 'sha256-/);
    assert.doesNotMatch(policy.split(';').find((d) => d.includes('script-src')), /unsafe/);
  });

  test('a page of every kit component loads without a violation or an error', async () => {
    const page = await h.page();
    await kitReady(page);
    assert.deepEqual(await page.evaluate(() => window.__violations), []);
    assert.deepEqual(page.errors, []);
    assert.ok(await page.evaluate(() => document.querySelectorAll('svg.sprite symbol').length >= 41));
  });

  test('the page itself loads, runs its theme script and its modules', async () => {
    const page = await h.page({ path: '/', setup: (fb) => fb.defer('start_server') });
    await page.waitForFunction(() => window.__fakeBridge.waiting('start_server') === 1);
    assert.ok(await page.evaluate(() => document.getElementById('connect').hidden && !document.getElementById('booting').hidden));
    assert.equal(await page.evaluate(() => document.documentElement.getAttribute('data-theme')), 'light');
    assert.deepEqual(await page.evaluate(() => window.__violations), []);
    assert.deepEqual(page.errors, []);
  });

  test('an inline script changed without a new hash does not run', async () => {
    const html = readFileSync(join(uiRoot, 'index.html'), 'utf8');
    const changed = html.replace('setAttribute("data-theme", dark ? "dark" : "light")', 'setAttribute("data-theme", "dark")');
    assert.notEqual(changed, html);
    h.server.override('/index.html', changed);
    try {
      const page = await h.page({ path: '/' });
      await page.waitForFunction(() => window.__violations.length > 0);
      // The page's own module applies the theme at load; the blocked script would have made it dark.
      assert.notEqual(await page.evaluate(() => document.documentElement.getAttribute('data-theme')), 'dark');
      const [violation] = await page.evaluate(() => window.__violations);
      assert.match(violation.directive, /^script-src/);
    } finally {
      h.server.restore('/index.html');
    }
  });

  test('frames load from any port of the loopback address and localhost only', async () => {
    // A second app server on another port, as a user app of the local server would be.
    const app = await startAppServer();
    try {
      const page = await h.page();
      await kitReady(page);
      const ports = [new URL(h.server.origin).port, String(app.port)];
      const refused = await page.evaluate(async (ports) => {
        const seen = [];
        document.addEventListener('securitypolicyviolation', (e) => seen.push(e.blockedURI));
        const loads = [];
        const allowed = ports.flatMap((p) => [`http://127.0.0.1:${p}/`, `http://localhost:${p}/`]);
        for (const src of [...allowed, 'http://127.0.0.2:9/app', 'http://example.invalid/app']) {
          const f = document.createElement('iframe');
          if (!src.includes('/app')) loads.push(new Promise((r) => f.addEventListener('load', r)));
          f.src = src;
          document.body.append(f);
        }
        await Promise.all(loads);
        // The refusals arrive as events; the limit only ends a wait for one that never comes.
        await new Promise((done) => {
          const check = () => seen.length >= 2 && done();
          document.addEventListener('securitypolicyviolation', check);
          setTimeout(done, 60000);
          check();
        });
        return seen;
      }, ports);
      assert.deepEqual(refused.map((u) => new URL(u).origin).sort(), ['http://127.0.0.2:9', 'http://example.invalid']);
    } finally {
      await app.close();
    }
  });
});

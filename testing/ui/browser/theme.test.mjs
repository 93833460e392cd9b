import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { openHarness } from '../harness/browser.mjs';

describe('the theme set before first paint', { timeout: 600000 }, () => {
  let h;
  before(async () => {
    h = await openHarness();
  });
  after(() => h.close());

  test('follows the stored preference, else the colour scheme', async () => {
    const cases = [
      [null, 'light', 'light'],
      [null, 'dark', 'dark'],
      ['system', 'dark', 'dark'],
      ['system', 'light', 'light'],
      ['light', 'dark', 'light'],
      ['dark', 'light', 'dark'],
      ['sepia', 'dark', 'dark'],
    ];
    for (const [stored, colorScheme, theme] of cases) {
      const page = await h.page({ path: '/', colorScheme, storage: stored === null ? null : { 'brevora-theme': stored } });
      const got = await page.evaluate(() => document.documentElement.getAttribute('data-theme'));
      assert.equal(got, theme, `stored ${stored}, system ${colorScheme}`);
      const bg = await page.evaluate(() => getComputedStyle(document.body).backgroundColor);
      assert.equal(bg, theme === 'dark' ? 'rgb(15, 17, 21)' : 'rgb(255, 255, 255)');
    }
  });

  test('tokens switch with the attribute alone, and hidden always wins', async () => {
    const page = await h.page({ path: '/' });
    const read = () =>
      page.evaluate(() => {
        const s = getComputedStyle(document.documentElement);
        return { panel: s.getPropertyValue('--panel').trim(), accent: s.getPropertyValue('--accent').trim() };
      });
    assert.deepEqual(await read(), { panel: '#f9fafb', accent: '#2760ff' });
    await page.evaluate(() => document.documentElement.setAttribute('data-theme', 'dark'));
    assert.deepEqual(await read(), { panel: '#171a21', accent: '#2760ff' });
    const inset = await page.evaluate(() => {
      const probe = document.createElement('div');
      probe.className = 'page-toolbar';
      probe.hidden = true;
      const sized = document.createElement('div');
      sized.style.height = 'var(--header-inset)';
      document.body.append(probe, sized);
      return { display: getComputedStyle(probe).display, height: getComputedStyle(sized).height };
    });
    assert.deepEqual(inset, { display: 'none', height: '13px' });
  });
});

import assert from 'node:assert/strict';
import { after, before, beforeEach, describe, test } from 'node:test';
import { focused, kitReady, openHarness } from '../harness/browser.mjs';

describe('search box and filter search', { timeout: 600000 }, () => {
  let h;
  let page;
  before(async () => {
    h = await openHarness();
  });
  beforeEach(async () => {
    page = await h.page();
    await kitReady(page);
  });
  after(() => h.close());

  const events = () => page.evaluate(() => kit.events.splice(0));
  const menu = () =>
    page.evaluate(() => {
      const m = document.querySelector('.filter-search-menu');
      return {
        open: !m.hidden,
        items: [...m.querySelectorAll('.menu-item')].map((b) => b.textContent),
        narrower: m.querySelector('.filter-search-narrower')?.getAttribute('aria-label') ?? null,
        nothing: m.querySelector('.filter-search-nothing')?.textContent ?? null,
      };
    });
  const funnel = () =>
    page.evaluate(() => {
      const f = document.querySelector('.filter-search-funnel');
      const c = f.querySelector('.filter-search-count');
      return { count: c.hidden ? null : c.textContent, on: f.classList.contains('filter-search-funnel-on') };
    });

  test('typing shows the clear button; clearing reports an empty text; reset reports nothing', async () => {
    const box = '.search-box-input';
    const clear = () => page.evaluate(() => [document.querySelector('.search-box-clear').hidden, document.querySelector('.search-box').hasAttribute('data-filled')]);
    assert.deepEqual(await clear(), [true, false]);
    await page.fill(box, 'err');
    assert.deepEqual(await clear(), [false, true]);
    await page.click('.search-box-clear');
    assert.deepEqual(await clear(), [true, false]);
    assert.equal(await focused(page), 'Search logs');
    assert.deepEqual((await events()).slice(-2), ['search err', 'search ']);
    await page.fill(box, 'x');
    await events();
    await page.evaluate(() => kit.searchBox.reset());
    assert.deepEqual([await events(), await clear()], [[], [true, false]]);
  });

  test('a facet offers its narrowing box at six values but not at five', async () => {
    await page.click('.filter-search-funnel');
    assert.deepEqual((await menu()).items, ['Owner', 'Creator']);
    for (const [facet, narrower] of [
      ['Owner', 'Search owner'],
      ['Creator', null],
    ]) {
      await page.click(`.filter-search-category >> text=${facet}`);
      assert.equal((await menu()).narrower, narrower, facet);
      await page.click('.filter-search-back');
    }
    await page.click('.filter-search-category >> text=Owner');
    await page.fill('.filter-search-narrower', 'zzz');
    assert.equal((await menu()).nothing, 'No owner matches what you are looking for.');
    assert.equal(await page.evaluate(() => document.activeElement.className), 'filter-search-narrower');
    await page.fill('.filter-search-narrower', 'OWNER 5');
    assert.deepEqual((await menu()).items, ['Owner', 'owner 5']);
  });

  test('ticking keeps focus on the row, counts on the funnel and clears from the menu', async () => {
    await page.click('.filter-search-funnel');
    await page.click('.filter-search-category >> text=Owner');
    await page.click('.filter-search-value[data-value="owner-2"]');
    assert.equal(await page.evaluate(() => document.activeElement.dataset.value), 'owner-2');
    assert.equal(await page.getAttribute('.filter-search-value[data-value="owner-2"]', 'aria-checked'), 'true');
    await page.keyboard.press('Enter');
    await page.keyboard.press('Enter');
    assert.deepEqual(await events(), ['choose owner ["owner-2"]', 'choose owner []', 'choose owner ["owner-2"]']);
    assert.deepEqual(await funnel(), { count: '1', on: true });
    await page.click('.filter-search-back');
    assert.deepEqual((await menu()).items, ['Owner1', 'Creator', 'Clear all filters']);
    await page.click('.filter-search-clear');
    assert.deepEqual([await events(), await funnel(), (await menu()).items], [['clear'], { count: null, on: false }, ['Owner', 'Creator']]);
  });

  test('offering facets again drops ticks that no longer exist', async () => {
    await page.evaluate(() => {
      kit.filter.chosen.set('owner', new Set(['owner-1', 'owner-5']));
      kit.filter.chosen.set('creator', new Set(['creator-0']));
      kit.filter.offers([kit.facet('owner', 'Owner', 'owner', 3)]);
    });
    assert.deepEqual(await events(), ['choose owner ["owner-1"]', 'choose creator []']);
    assert.deepEqual(await funnel(), { count: '1', on: true });
    await page.evaluate(() => kit.filter.reset());
    assert.deepEqual([await events(), await funnel()], [[], { count: null, on: false }]);
  });
});

import assert from 'node:assert/strict';
import { after, before, beforeEach, describe, test } from 'node:test';
import { focused, kitReady, openHarness } from '../harness/browser.mjs';

describe('popover and menus', { timeout: 600000 }, () => {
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

  const open = () =>
    page.evaluate(() => [...document.querySelectorAll('[data-popover]:not([hidden])')].map((p) => p.className.split(' ').pop()));

  test('one Escape closes only the innermost menu and focus returns to its anchor', async () => {
    await page.click('#outer-trigger');
    await page.click('#switch-profile');
    assert.deepEqual(await open(), ['kit-outer', 'kit-inner']);
    assert.equal(await page.getAttribute('#switch-profile', 'aria-expanded'), 'true');
    const steps = [
      [['kit-outer'], 'switch-profile'],
      [[], 'outer-trigger'],
    ];
    for (const [stillOpen, focus] of steps) {
      await page.keyboard.press('Escape');
      assert.deepEqual(await open(), stillOpen);
      assert.equal(await focused(page), focus);
    }
    assert.equal(await page.getAttribute('#outer-trigger', 'aria-expanded'), 'false');
  });

  test('a right-click menu closes an unrelated open menu and marks its row', async () => {
    await page.click('#outer-trigger');
    await page.click('#menu-row', { button: 'right', position: { x: 10, y: 5 } });
    assert.deepEqual(await open(), ['kit-actions']);
    assert.equal(await page.evaluate(() => document.getElementById('menu-row').hasAttribute('data-menu-open')), true);
    await page.keyboard.press('Escape');
    assert.equal(await page.evaluate(() => document.getElementById('menu-row').hasAttribute('data-menu-open')), false);
  });

  test('an action inside a row opens the menu without acting for the row; items act after closing', async () => {
    await page.click('#actions-trigger');
    assert.deepEqual(await open(), ['kit-actions']);
    assert.equal(await focused(page), 'Rename');
    const keys = [
      ['ArrowDown', 'Pin'],
      ['End', 'Delete'],
      ['ArrowDown', 'Rename'],
      ['ArrowUp', 'Delete'],
      ['Home', 'Rename'],
    ];
    for (const [key, focus] of keys) {
      await page.keyboard.press(key);
      assert.equal(await focused(page), focus, key);
    }
    assert.equal(await page.getAttribute('.kit-actions [aria-checked]', 'aria-checked'), 'true');
    await page.keyboard.press('Enter');
    assert.deepEqual(await open(), []);
    assert.deepEqual(await page.evaluate(() => kit.events), ['rename']);
  });

  test('an empty list makes no button, and a function answering nothing opens nothing', async () => {
    assert.equal(await page.evaluate(() => kit.emptyTrigger), null);
    await page.click('#empty-fn-trigger');
    assert.deepEqual(await open(), []);
  });

  test('clicking into a framed app (the window losing focus) closes an open menu', async () => {
    await page.click('#outer-trigger');
    await page.evaluate(() => window.dispatchEvent(new Event('blur')));
    assert.deepEqual(await open(), []);
  });

  test('a panel near the window edge stays 8px inside it', async () => {
    const box = await page.evaluate(() => {
      kit.outer.openAt({ x: innerWidth - 5, y: innerHeight - 5 }, document.getElementById('outer-trigger'));
      const r = kit.outer.element.getBoundingClientRect();
      return { right: innerWidth - r.right, bottom: innerHeight - r.bottom };
    });
    assert.deepEqual(box, { right: 8, bottom: 8 });
  });

  test('a dropdown redrawn while open keeps focus and its unchanged rows', async () => {
    await page.click('#kit-dropdown');
    assert.equal(await page.evaluate(() => document.activeElement.closest('.dropdown-row').textContent), 'betabeta.example.test');
    await page.keyboard.press('ArrowDown');
    await page.evaluate(() => {
      for (const row of kit.dropdown.popover.element.children) row.kept = row.querySelector('.dropdown-name').textContent;
    });
    const focusAfter = (values, chosen) =>
      page.evaluate(
        ([values, chosen]) => {
          kit.dropdown.offer(kit.dropdownOptions(values), chosen);
          const rows = [...kit.dropdown.popover.element.children];
          return {
            focus: document.activeElement.closest('.dropdown-row')?.textContent ?? null,
            kept: rows.filter((r) => r.kept).map((r) => r.kept),
            open: kit.dropdown.isOpen,
          };
        },
        [values, chosen],
      );
    assert.deepEqual(await focusAfter(['alpha', 'beta', 'gamma', 'delta'], 'beta'), {
      focus: 'gammagamma.example.test',
      kept: ['alpha', 'beta', 'gamma'],
      open: true,
    });
    // The focused option is gone: focus moves to the one in hand.
    assert.deepEqual(await focusAfter(['alpha', 'beta'], 'beta'), { focus: 'betabeta.example.test', kept: ['alpha', 'beta'], open: true });
  });

  test('picking the option in hand closes the list without choosing; another is chosen', async () => {
    await page.click('#kit-dropdown');
    await page.click('.dropdown-row-chosen .dropdown-option');
    assert.equal(await page.evaluate(() => kit.dropdown.isOpen), false);
    assert.deepEqual(await page.evaluate(() => kit.events), []);
    await page.click('#kit-dropdown');
    await page.click('.dropdown-option >> text=gamma');
    assert.deepEqual(await page.evaluate(() => [kit.events, kit.dropdown.value]), [['choose gamma'], 'gamma']);
    assert.equal(await page.getAttribute('#kit-dropdown', 'aria-label'), 'Profile: gamma');
    await page.evaluate(() => kit.dropdown.choose('missing'));
    assert.equal(await page.getAttribute('#kit-dropdown', 'aria-label'), 'Profile: none');
  });

  test('the settings menu stays open on a choice and reflects a choice made elsewhere', async () => {
    await page.click('button[aria-label="View options"]');
    await page.click('.segmented-option >> text=Dark');
    assert.equal(await page.evaluate(() => document.documentElement.getAttribute('data-theme')), 'dark');
    assert.deepEqual(await open(), ['settings-menu']);
    await page.keyboard.press('Escape');
    await page.evaluate(() => document.documentElement.setAttribute('data-theme', 'light'));
    await page.click('button[aria-label="View options"]');
    assert.equal(await page.getAttribute('.segmented-option[data-value="light"]', 'aria-checked'), 'true');
  });
});

import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { kitReady, openHarness } from '../harness/browser.mjs';

describe('list table and detail displays', { timeout: 600000 }, () => {
  let h;
  let page;
  before(async () => {
    h = await openHarness();
    page = await h.page();
    await kitReady(page);
  });
  after(() => h.close());

  test("the list table's sort marks and aria-sort follow the order", async () => {
    const marks = () =>
      page.evaluate(() =>
        [...kit.table.element.querySelectorAll('th')].map((th) => [
          th.dataset.column,
          th.querySelector('.list-table-sort')?.textContent ?? null,
          th.getAttribute('aria-sort'),
          th.classList.contains('sorted'),
        ]),
      );
    assert.deepEqual(await marks(), [
      ['name', '↑', 'ascending', true],
      ['owner', '', null, false],
      ['actions', null, null, false],
    ]);
    await page.click('th[data-column="name"] button');
    assert.deepEqual((await marks())[0], ['name', '↓', 'descending', true]);
    await page.click('th[data-column="owner"] button');
    assert.deepEqual((await marks()).slice(0, 2), [
      ['name', '', null, false],
      ['owner', '↑', 'ascending', true],
    ]);
    assert.deepEqual(await page.evaluate(() => kit.events), ['sort name', 'sort owner']);
    const hidden = await page.evaluate(() => {
      const span = document.querySelector('th[data-column="actions"] span');
      return [span.className, span.textContent, span.getBoundingClientRect().width <= 1];
    });
    assert.deepEqual(hidden, ['visually-hidden', 'Actions', true]);
  });

  test('a detail row names its control by its label', async () => {
    const names = await page.evaluate(() => {
      const cache = document.getElementById('cache');
      const label = document.getElementById('cache-label');
      return [cache.getAttribute('aria-labelledby'), label.textContent, label.closest('dt').querySelector('.info-tip').getAttribute('aria-label')];
    });
    assert.deepEqual(names, ['cache-label', 'Cache', 'Keeps results between launches.']);
  });

  test('badges, empty states and avatars say what they mean', async () => {
    const said = await page.evaluate(async () => {
      const { StatusBadge } = await import('/components/status-badge.js');
      const { EmptyState } = await import('/components/empty-state.js');
      const { ResourceBadge } = await import('/components/resource-badge.js');
      const { Avatar } = await import('/components/avatar.js');
      const badge = new StatusBadge({ label: 'Failed', tone: 'error', title: 'Failed: port in use', busy: true });
      const empty = new EmptyState({ action: { label: 'Retry', act() {} } });
      empty.says({ iconId: 'icon-search', title: 'Nothing found', text: '', acting: false });
      const avatar = new Avatar({ initials: 'AB', size: 'md', muted: true });
      avatar.says('CD');
      return {
        badge: [badge.element.className, badge.element.textContent, badge.element.title],
        empty: [empty.action.hidden, empty.text.hidden, empty.icon.querySelector('use').getAttribute('href')],
        roles: [ResourceBadge.roleIcon({ is_system: true }), ResourceBadge.roleIcon({ is_system: false })],
        avatar: [avatar.element.className, avatar.element.textContent, avatar.element.getAttribute('aria-hidden')],
      };
    });
    assert.deepEqual(said, {
      badge: ['status-badge status-badge-error', 'Failed: Failed: port in use', 'Failed: port in use'],
      empty: [true, true, '#icon-search'],
      roles: ['icon-shield-check', 'icon-shield-user'],
      avatar: ['avatar avatar-md avatar-muted', 'CD', 'true'],
    });
  });

  test('a chip pressed and moved more than 4 px is a selection; from the keyboard it always acts', async () => {
    const chip = page.locator('.chip');
    const box = await chip.boundingBox();
    const acts = [];
    for (const [dx, dy, acted] of [
      [5, 0, false],
      [0, 5, false],
      [4, 0, true],
      [4, 4, true],
    ]) {
      await page.evaluate(() => kit.events.splice(0));
      await page.mouse.move(box.x + 10, box.y + 5);
      await page.mouse.down();
      await page.mouse.move(box.x + 10 + dx, box.y + 5 + dy);
      await page.mouse.up();
      acts.push([dx, dy, (await page.evaluate(() => kit.events)).includes('chip')]);
      assert.equal(acts.at(-1)[2], acted, `moved ${dx},${dy}`);
    }
    await page.evaluate(() => kit.events.splice(0));
    await chip.focus();
    await page.keyboard.press('Enter');
    assert.deepEqual(await page.evaluate(() => kit.events), ['chip']);
    await page.evaluate(() => kit.events.splice(0));
    await chip.dblclick();
    assert.equal((await page.evaluate(() => kit.events)).length, 1, 'the second click of a double-click selects');
  });
});

import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { holdClock, nextFrame, openHarness, screenshotter } from '../harness/browser.mjs';
import { HOME, ROOT, answer, dragOver, dropOn, homeReady, homeSetup } from '../harness/home-fixture.mjs';
import { openPage } from '../harness/page.mjs';

const texts = (page, selector) => page.$$eval(selector, (els) => els.map((e) => e.textContent.trim()));
const statusSaid = (page) => page.textContent('#status-message');

describe('Home: the launchpad, its folders and All apps', { timeout: 600000 }, () => {
  let h;
  before(async () => {
    h = await openHarness();
  });
  after(() => h.close());

  const open = (options = {}) => openPage(h, { setup: homeSetup, setupArg: options.home ?? HOME, ...options });

  test('the root shows its folders and pins; a folder tile shows six pictures and the rest as a count', async () => {
    const page = await open();
    await homeReady(page);
    assert.equal(await page.textContent('#home-title'), 'Ada Lovelace (13)');
    assert.deepEqual(await texts(page, '#launchpad-tiles > * .entry-name'), ['Reports', 'Operations', 'Ideas', 'sales', 'forecast', 'retired']);
    const reports = '#launchpad-tiles [data-id="f-reports"]';
    assert.equal(await page.$$eval(`${reports} .launchpad-folder-pictures .thumb`, (t) => t.length), 6);
    assert.equal(await page.textContent(`${reports} .launchpad-folder-more`), '+2');
    assert.equal(await page.textContent(`${reports} .launchpad-note`), '8 apps');
    assert.equal(await page.textContent('#launchpad-tiles [data-id="f-empty"] .launchpad-folder-pictures'), 'No apps');
    assert.equal(await page.textContent('#launchpad-tiles [data-id="p-gone"] .launchpad-note'), 'Not available with this profile · owned by Archive');
    assert.deepEqual(await texts(page, '.home-folders .folder-tree-row .folder-tree-label'), ['Ada Lovelace', 'Reports', 'Operations', 'Ideas', 'All apps']);
    await page.click('#launchpad-tiles [data-id="f-ops"]');
    assert.deepEqual(await texts(page, '#home-title .launchpad-crumb'), ['Ada Lovelace', 'Operations']);
    assert.equal(await page.isDisabled('#home-title .launchpad-crumb:last-of-type'), true);
    assert.deepEqual(page.errors, []);
  });

  test('All apps narrows by the search and the facets, and sorts as the columns say', async () => {
    const page = await open({ storage: { 'brevora-home-section': 'marketplace', 'brevora-gallery-layout': 'list' } });
    await homeReady(page);
    assert.equal(await page.textContent('#home-title'), 'All apps (11)');
    await page.fill('.filter-search-input', 'SALES/q');
    await page.waitForFunction(() => document.querySelectorAll('#app-list-rows tr').length === 1);
    assert.equal(await page.textContent('#home-title'), 'All apps (1)');
    await page.fill('.filter-search-input', '');
    const names = () => page.$$eval('#app-list-rows tr', (rows) => rows.map((r) => r.title));
    await page.click('th[data-column="owner"] button');
    const analysts = ['sales', 'sales / q3-report.html', 'marketing / campaign.html', 'forecast', 'inventory'];
    assert.deepEqual(await names(), ['people', ...analysts, 'finance', 'finance / ledger.html', 'operations', 'operations / board.html', 'marketing']);
    assert.equal(await page.getAttribute('th[data-column="owner"]', 'aria-sort'), 'ascending');
    await page.click('th[data-column="owner"] button');
    assert.equal(await page.getAttribute('th[data-column="owner"]', 'aria-sort'), 'descending');
    assert.deepEqual(await names(), ['marketing', 'operations', 'operations / board.html', 'finance', 'finance / ledger.html', ...analysts, 'people']);
    await page.click('th[data-column="owner"] button');
    assert.equal(await page.getAttribute('th[data-column="owner"]', 'aria-sort'), null);
    assert.deepEqual(await names(), HOME.apps.map((a) => (a.name === 'index.html' ? a.project : `${a.project} / ${a.name}`)));
    // The unreadable app is greyed and no control; the cloning one shows its spinner on the git mark.
    const campaign = '#app-list-rows tr[title="marketing / campaign.html"]';
    assert.equal(await page.getAttribute(campaign, 'role'), null);
    assert.match(await page.getAttribute('#app-list-rows tr[title="operations / board.html"] .git-mark', 'title'), /Connected to git: cloning/);
  });

  test('an app dragged onto a folder opens it after 800 ms, and the drop there saves', async () => {
    const page = await open({ clock: true, storage: { 'brevora-home-section': 'root' } });
    await homeReady(page);
    await holdClock(page);
    const held = await dragOver(page, '#launchpad-tiles [data-id="p-forecast"]', '#launchpad-tiles [data-id="f-ops"]');
    assert.equal(held.accepted, true);
    assert.match(held.classes, /launchpad-drop-into/);
    await page.clock.runFor(700);
    assert.deepEqual(await texts(page, '#home-title .launchpad-crumb'), ['Ada Lovelace']);
    await page.clock.runFor(150);
    await page.waitForFunction(() => document.querySelectorAll('#home-title .launchpad-crumb').length === 2);
    await dropOn(page, '#launchpad');
    await page.waitForFunction(() => window.__saves.length === 1);
    const [save] = await page.evaluate(() => window.__saves);
    assert.equal(save.basedOn, 1);
    const ops = save.root.children.find((c) => c.id === 'f-ops');
    assert.deepEqual(ops.children.map((c) => c.id), ['f-daily', 'p-o0', 'p-forecast']);
    assert.deepEqual(await texts(page, '#launchpad-tiles > * .entry-name'), ['Daily', 'operations', 'forecast']);
  });

  test('drops between entries are refused while the folder is sorted', async () => {
    const page = await open({ storage: { 'brevora-home-section': 'root', 'brevora-gallery-layout': 'list' } });
    await homeReady(page);
    const edge = await dragOver(page, '#app-list-rows [data-id="p-forecast"]', '#app-list-rows [data-id="p-sales"]', 0.1);
    assert.match(edge.classes, /launchpad-drop-before/);
    await dropOn(page, '#app-list-rows [data-id="p-sales"]', 0.1);
    await page.waitForFunction(() => window.__saves.length === 1);
    await page.click('th[data-column="name"] button');
    const sorted = await dragOver(page, '#app-list-rows [data-id="p-forecast"]', '#app-list-rows [data-id="p-sales"]', 0.1);
    assert.equal(sorted.accepted, false);
    assert.match(sorted.classes, /launchpad-drop-refused/);
    await dropOn(page, '#app-list-rows [data-id="p-sales"]', 0.1);
    assert.equal(await page.evaluate(() => window.__saves.length), 1);
  });

  test('a save that meets another window’s version settles back and says so', async () => {
    const page = await open({ storage: { 'brevora-home-section': 'root' } });
    await homeReady(page);
    const theirs = { ...ROOT, children: ROOT.children.filter((c) => c.id !== 'f-empty') };
    await page.evaluate((stored) => {
      window.__saveAnswer = () => stored;
    }, answer(7, theirs, { saved: false }));
    await dragOver(page, '#launchpad-tiles [data-id="p-forecast"]', '#launchpad-tiles [data-id="f-reports"]');
    await dropOn(page, '#launchpad-tiles [data-id="f-reports"]');
    await page.waitForFunction(() => document.getElementById('status-message').textContent.includes('another window'));
    assert.equal(await statusSaid(page), 'Your launchpad was changed in another window — this is that version.');
    assert.deepEqual(await texts(page, '#launchpad-tiles > * .entry-name'), ['Reports', 'Operations', 'sales', 'forecast', 'retired']);
  });

  test('the layout and the size survive a reload', async () => {
    const page = await open();
    await homeReady(page);
    await page.click('#view-options .action-menu-trigger');
    await page.click('.settings-menu .segmented-option[data-value="list"]');
    await page.click('.settings-menu .segmented-option[data-value="large"]');
    assert.equal(await page.getAttribute('#launchpad', 'data-size'), 'large');
    await page.reload();
    await homeReady(page);
    assert.equal(await page.getAttribute('#launchpad', 'data-size'), 'large');
    assert.equal(await page.isVisible('#app-list'), true);
    assert.equal(await page.isVisible('#launchpad-tiles'), false);
    const nameSize = await page.$eval('#app-list-rows .entry-name', (e) => getComputedStyle(e).fontSize);
    assert.equal(nameSize, '16px');
  });

  test('a folder made from the menu is saved once, with its name trimmed; a blank name is refused', async () => {
    const page = await open({ storage: { 'brevora-home-section': 'root' } });
    await homeReady(page);
    await page.click('#launchpad', { button: 'right', position: { x: 8, y: 300 } });
    await page.click('.home-menu .menu-item:has-text("New folder…")');
    await page.fill('.folder-question-field', '   ');
    await page.press('.folder-question-field', 'Enter');
    assert.equal(await page.textContent('.folder-question-problem'), 'Give the folder a name.');
    await page.fill('.folder-question-field', '  Quarterly  ');
    await page.press('.folder-question-field', 'Enter');
    await page.waitForFunction(() => window.__saves.length === 1);
    const [save] = await page.evaluate(() => window.__saves);
    const made = save.root.children.at(-1);
    assert.equal(made.name, 'Quarterly');
    assert.match(made.id, /^[0-9a-f]{32}$/);
  });

  test('"Move to…" asks in the picker, never offering the folder the pin is in, and saves the move', async () => {
    const page = await open({ storage: { 'brevora-home-section': 'root' } });
    await homeReady(page);
    await page.click('#launchpad-tiles [data-id="p-forecast"] .app-card-overlay .action-menu-trigger', { force: true });
    await page.click('.home-menu .menu-item:has-text("Move to…")');
    await page.waitForSelector('#folder-picker:not([hidden]) .folder-tree-row');
    assert.equal(await page.getAttribute('#folder-picker .folder-tree-row[data-id="root"]', 'aria-disabled'), 'true');
    await page.fill('.folder-picker-search', 'dail');
    await page.waitForFunction(() => document.querySelector('#folder-picker .folder-tree-row[aria-selected="true"]')?.dataset.id === 'f-ops');
    await page.click('#folder-picker .folder-tree-row[data-id="f-daily"]');
    await page.click('#folder-picker .modal-actions button:has-text("Move here")');
    await page.waitForFunction(() => window.__saves.length === 1);
    const [save] = await page.evaluate(() => window.__saves);
    const daily = save.root.children.find((c) => c.id === 'f-ops').children.find((c) => c.id === 'f-daily');
    assert.deepEqual(daily.children.map((c) => c.id), ['p-d0', 'p-forecast']);
  });

  test('a folder made in the picker is saved with the move; made and put away, nothing is saved', async () => {
    const page = await open({ storage: { 'brevora-home-section': 'root' } });
    await homeReady(page);
    const pick = async () => {
      await page.click('#launchpad-tiles [data-id="p-forecast"] .app-card-overlay .action-menu-trigger', { force: true });
      await page.click('.home-menu .menu-item:has-text("Move to…")');
      await page.click('#folder-picker .folder-tree-row[data-id="f-empty"]');
      await page.click('#folder-picker .folder-picker-new');
      await page.press('.folder-picker-name', 'Enter');
      assert.equal(await page.textContent('.folder-picker-problem'), 'Give the folder a name.');
      await page.fill('.folder-picker-name', 'Q4');
      await page.press('.folder-picker-name', 'Enter');
      await page.waitForFunction(() => document.querySelector('#folder-picker .folder-tree-row[aria-selected="true"]')?.textContent.includes('Q4'));
    };
    await pick();
    await page.click('#folder-picker .modal-actions button:has-text("Cancel")');
    await page.waitForSelector('#folder-picker', { state: 'hidden' });
    assert.equal(await page.evaluate(() => window.__saves.length), 0);
    await pick();
    await page.click('#folder-picker .modal-actions button:has-text("Move here")');
    await page.waitForFunction(() => window.__saves.length === 1);
    const [save] = await page.evaluate(() => window.__saves);
    const ideas = save.root.children.find((c) => c.id === 'f-empty');
    assert.equal(ideas.children[0].name, 'Q4');
    assert.deepEqual(ideas.children[0].children.map((c) => c.id), ['p-forecast']);
  });

  // One indicator at a time, and each view shows as soon as its own read has answered.
  test('Home says it is loading once, and uncovers each view when its read answers', async () => {
    const { shot } = screenshotter();
    const indicators = (page) =>
      page.evaluate(() => ['#home-overlay', '.launchpad-loading'].filter((s) => !document.querySelector(s).hidden));
    const CASES = [
      // where Home opens, the reads in the order they answer, the indicators before and after each
      ['root', ['launchpad', 'list_all_apps'], [['.launchpad-loading'], ['#home-overlay'], []]],
      ['root', ['list_all_apps', 'launchpad'], [['.launchpad-loading'], ['.launchpad-loading'], []]],
      ['marketplace', ['list_all_apps', 'launchpad'], [['#home-overlay'], [], []]],
    ];
    for (const [section, order, seen] of CASES) {
      for (const colorScheme of section === 'root' && order[0] === 'launchpad' ? ['light', 'dark'] : ['light']) {
        const page = await open({ colorScheme, storage: { 'brevora-home-section': section }, setup: (fb, home) => {
          (0, eval)(`(${home.setup})`)(fb, home.home);
          fb.defer('launchpad');
          fb.defer('list_all_apps');
        }, setupArg: { setup: homeSetup.toString(), home: HOME } });
        await page.waitForFunction(() => window.__fakeBridge.waiting('launchpad') === 1 && window.__fakeBridge.waiting('list_all_apps') === 1);
        const steps = [await indicators(page)];
        if (steps[0].length === 1) await shot(page, `home-loading-${section}-${colorScheme}.png`);
        for (const command of order) {
          await page.evaluate(([command, home]) => window.__fakeBridge.settle(command, command === 'launchpad' ? home.launchpad : { apps: home.apps }), [command, HOME]);
          await page.waitForFunction((command) => window.__fakeBridge.waiting(command) === 0, command);
          await nextFrame(page);
          steps.push(await indicators(page));
          if (command === order[0] && steps.at(-1).length === 1) await shot(page, `home-loading-${section}-${command}-answered-${colorScheme}.png`);
        }
        assert.deepEqual(steps, seen, `${section}: ${order.join(', ')}`);
        assert.deepEqual(page.errors, []);
      }
    }
  });
});

import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { openHarness, screenshotter } from '../harness/browser.mjs';
import { APPS, HOME, homeReady, homeSetup } from '../harness/home-fixture.mjs';
import { openPage } from '../harness/page.mjs';

const LONG = 'quarterly-revenue-reconciliation-for-every-regional-sales-team-and-their-partner-networks';
const WITH_LONG = { ...HOME, apps: [...APPS, { ...APPS[9], project: LONG, project_id: 77 }] };
const SIZES = [
  { width: 800, height: 600 },
  { width: 1180, height: 800 },
  { width: 1920, height: 1200 },
];

// Where the list's columns and each row's "…" stand, and whether anything spills sideways.
function listGeometry(page) {
  return page.evaluate(() => {
    const list = document.getElementById('app-list');
    const left = (selector) => Math.round(document.querySelector(selector).getBoundingClientRect().left);
    const menus = [...document.querySelectorAll('#app-list-rows .app-row-actions .action-menu-trigger')].map((b) => b.getBoundingClientRect().right);
    return {
      spills: list.scrollWidth > list.clientWidth,
      owner: left('th[data-column="owner"]'),
      created: left('th[data-column="created"]'),
      menusInside: menus.every((r) => r <= list.getBoundingClientRect().right + 0.5),
    };
  });
}

// What a person sees at small and large windows: a long name never pushes the list's columns or
// its menus off screen.
describe('Home at every window size', { timeout: 900000 }, () => {
  let h;
  before(async () => {
    h = await openHarness();
  });
  after(() => h.close());

  const open = (home, options = {}) => openPage(h, { setup: homeSetup, setupArg: home, ...options });

  test('a long project name is cut with its tooltip, and the list keeps its columns in place', async () => {
    const { shot } = screenshotter();
    for (const viewport of SIZES) {
      const storage = { 'brevora-home-section': 'marketplace', 'brevora-gallery-layout': 'list' };
      const plain = await open(HOME, { viewport, storage });
      await homeReady(plain);
      const expected = await listGeometry(plain);
      for (const colorScheme of ['light', 'dark']) {
        const page = await open(WITH_LONG, { viewport, storage, colorScheme });
        await homeReady(page);
        const size = `${viewport.width}x${viewport.height}`;
        assert.deepEqual(await listGeometry(page), { ...expected, spills: false, menusInside: true }, size);
        // The widest window has room for the whole name; the others cut it.
        const name = await page.$eval(`#app-list-rows tr[title="${LONG}"] .app-title-name`, (n) => ({ cut: n.scrollWidth > n.clientWidth, ellipsis: getComputedStyle(n).textOverflow }));
        assert.deepEqual(name, { cut: viewport.width < 1920, ellipsis: 'ellipsis' }, size);
        await shot(page, `home-long-name-${size}-${colorScheme}.png`);
        assert.deepEqual(page.errors, []);
      }
    }
  });

  // Whether one box covers part of another, and by how much.
  const overlap = (page, [a, b]) =>
    page.evaluate(([a, b]) => {
      const r = document.querySelector(a).getBoundingClientRect();
      const q = document.querySelector(b).getBoundingClientRect();
      const w = Math.min(r.right, q.right) - Math.max(r.left, q.left);
      const h = Math.min(r.bottom, q.bottom) - Math.max(r.top, q.top);
      return w > 0 && h > 0 ? Math.round(Math.min(w, h)) : 0;
    }, [a, b]);

  test('one long owner or creator never takes the names of every other app', async () => {
    const owner = { name: 'regional-finance-and-operations-controllers-eu', is_system: false };
    const creator = { id: 9, name: 'Maximiliana Theodora Wolfeschlegelsteinhausen-Bergdorff', you: false };
    const apps = APPS.map((a, i) => (i === 3 ? { ...a, owner_role: owner, created_by: creator } : a));
    const { shot } = screenshotter();
    for (const viewport of SIZES) {
      for (const colorScheme of ['light', 'dark']) {
        const page = await open({ ...HOME, apps }, { viewport, colorScheme, storage: { 'brevora-home-section': 'marketplace', 'brevora-gallery-layout': 'list' } });
        await homeReady(page);
        const size = `${viewport.width}x${viewport.height}`;
        const fit = await page.evaluate(() => {
          const table = document.querySelector('#app-list table').getBoundingClientRect();
          const rows = [...document.querySelectorAll('#app-list-rows tr')].map((tr) => {
            const [name, owner, created] = [...tr.cells].map((c) => c.getBoundingClientRect());
            const overOwner = [...tr.cells[0].querySelectorAll('*')].some((e) => e.getClientRects().length > 0 && e.getBoundingClientRect().right > owner.left + 0.5);
            const title = tr.querySelector('.app-title-name, .entry-name');
            return { name: name.width, owner: owner.width, created: created.width, overOwner, shown: !title || title.scrollWidth <= title.clientWidth ? Infinity : title.clientWidth };
          });
          return { table: table.width, rows };
        });
        await shot(page, `home-long-owner-${size}-${colorScheme}.png`);
        for (const row of fit.rows) {
          assert.ok(row.name >= fit.table * 0.4, `${size}: the name column keeps ${row.name} of ${fit.table}`);
          assert.ok(row.owner + row.created <= fit.table * 0.5, `${size}: owner ${row.owner} and creator ${row.created}`);
          assert.equal(row.overOwner, false, `${size}: something in the name cell draws over the owner`);
          assert.ok(row.shown >= 60, `${size}: a cut name is shown over ${row.shown} px`);
        }
        assert.deepEqual(page.errors, []);
        await page.context().close();
      }
    }
  });

  test('dialogs and panels leave in sight what they do not own', async () => {
    const { shot } = screenshotter();
    for (const colorScheme of ['light', 'dark']) {
      const page = await open(HOME, { viewport: SIZES[0], colorScheme, storage: { 'brevora-home-section': 'root' } });
      await homeReady(page);
      await page.click('#launchpad-tiles [data-id="p-sales"] .app-card-overlay .action-menu-trigger', { force: true });
      await page.click('.home-menu .menu-item:has-text("Move to…")');
      await page.waitForSelector('#folder-picker:not([hidden])');
      // The tree shows whole inside the dialog's body; nothing in the body scrolls but the tree.
      const picker = await page.evaluate(() => {
        const body = document.querySelector('#folder-picker .modal-body').getBoundingClientRect();
        const tree = document.querySelector('#folder-picker .folder-picker-tree').getBoundingClientRect();
        const scrolls = document.querySelector('#folder-picker .modal-body');
        return { inside: tree.bottom <= body.bottom + 0.5, bodyScrolls: scrolls.scrollHeight > scrolls.clientHeight, tall: tree.height >= 120 };
      });
      assert.deepEqual(picker, { inside: true, bodyScrolls: false, tall: true }, colorScheme);
      await shot(page, `home-folder-picker-800x600-${colorScheme}.png`);
      await page.keyboard.press('Escape');
      await page.waitForSelector('#folder-picker', { state: 'hidden' });

      await page.click('.app-card[title="sales"] .app-card-button[aria-label="Details of sales"]', { force: true });
      await page.waitForSelector('#app-details .chip');
      const covered = [];
      for (const pair of [['#app-details', '#status-endpoint'], ['#app-details', '#status-copy'], ['#app-details', '#status-message']]) covered.push(await overlap(page, pair));
      assert.deepEqual(covered, [0, 0, 0], colorScheme);
      await shot(page, `home-details-800x600-${colorScheme}.png`);
    }
  });
});

import assert from 'node:assert/strict';
import { statSync } from 'node:fs';
import { after, before, describe, test } from 'node:test';
import { openHarness, screenshotter } from '../harness/browser.mjs';
import { HOME, homeReady, homeSetup } from '../harness/home-fixture.mjs';
import { openPage } from '../harness/page.mjs';

// What a person sees on Home: the launchpad as tiles and as a list in three sizes, a folder, All
// apps, the folder picker and an app's detail panel, in light and dark.
describe('screenshots of Home', { timeout: 900000 }, () => {
  let h;
  before(async () => {
    h = await openHarness();
  });
  after(() => h.close());

  test('Home in light and dark', async () => {
    const { files, shot } = screenshotter();
    for (const theme of ['light', 'dark']) {
      for (const layout of ['tiles', 'list']) {
        for (const size of ['small', 'medium', 'large']) {
          const page = await openPage(h, { colorScheme: theme, setup: homeSetup, setupArg: HOME, storage: { 'brevora-gallery-layout': layout, 'brevora-home-size': size, 'brevora-home-section': 'root' } });
          await homeReady(page);
          await shot(page, `home-${layout}-${size}-${theme}.png`);
          assert.deepEqual(page.errors, []);
        }
      }
      const page = await openPage(h, { colorScheme: theme, setup: homeSetup, setupArg: HOME, storage: { 'brevora-home-section': 'f-reports' } });
      await homeReady(page);
      await shot(page, `home-folder-${theme}.png`);
      await page.click('#launchpad-tiles [data-id="p-r1"] .app-card-overlay .action-menu-trigger', { force: true });
      await page.click('.home-menu .menu-item:has-text("Move to…")');
      await page.click('#folder-picker .folder-tree-row[data-id="f-ops"]');
      await page.click('#folder-picker .folder-picker-new');
      await page.fill('.folder-picker-name', 'Quarterly');
      await shot(page, `home-folder-picker-${theme}.png`);
      await page.keyboard.press('Escape');
      await page.keyboard.press('Escape');
      await page.waitForSelector('#folder-picker', { state: 'hidden' });
      await page.click('.home-folders .folder-tree-row[data-id="marketplace"]');
      await page.waitForFunction(() => document.getElementById('home-title').textContent.startsWith('All apps'));
      await shot(page, `home-all-apps-${theme}.png`);
      await page.click('.app-card[title="sales"] .app-card-button[aria-label="Details of sales"]', { force: true });
      await page.waitForSelector('#app-details .chip');
      await shot(page, `home-details-${theme}.png`);
      await page.click('#app-details .side-panel-tab[data-tab="about"]');
      await page.waitForSelector('#app-details .md');
      await shot(page, `home-details-about-${theme}.png`);
      assert.deepEqual(page.errors, []);
    }
    for (const file of files) assert.ok(statSync(file).size > 1000, file);
  });
});

import assert from 'node:assert/strict';
import { statSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';
import { artefactsDir, kitReady, openHarness } from '../harness/browser.mjs';

describe('screenshots of the kit', { timeout: 600000 }, () => {
  let h;
  before(async () => {
    h = await openHarness();
  });
  after(() => h.close());

  test('are written in light and dark as test artefacts', async () => {
    const dir = artefactsDir();
    for (const theme of ['light', 'dark']) {
      const page = await h.page({ colorScheme: theme, path: `/__test__/kit.html?theme=${theme}` });
      await kitReady(page);
      const kit = join(dir, `kit-${theme}.png`);
      await page.screenshot({ path: kit, fullPage: true, animations: 'disabled' });
      await page.click('#outer-trigger');
      await page.click('#switch-profile');
      const menus = join(dir, `kit-menus-${theme}.png`);
      await page.screenshot({ path: menus, animations: 'disabled' });
      await page.keyboard.press('Escape');
      await page.keyboard.press('Escape');
      await page.evaluate(() => {
        kit.modal.open();
        kit.modalMotion.finishAll();
      });
      const dialog = join(dir, `kit-dialog-${theme}.png`);
      await page.screenshot({ path: dialog, animations: 'disabled' });
      for (const file of [kit, menus, dialog]) assert.ok(statSync(file).size > 1000, file);
    }
  });
});

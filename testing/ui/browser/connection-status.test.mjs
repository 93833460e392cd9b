import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { openHarness, screenshotter } from '../harness/browser.mjs';
import { HOME, homeSetup } from '../harness/home-fixture.mjs';
import { openPage, waitForScreen } from '../harness/page.mjs';

// Each line about the connection says what actually failed, and nothing that did not.
describe('what the connection lines say', { timeout: 600000 }, () => {
  let h;
  before(async () => {
    h = await openHarness();
  });
  after(() => h.close());

  test('the status bar says not connected only when the apps could not be listed', async () => {
    const READS = [
      // apps listed, launchpad read, what the endpoint label says
      [true, true, 'Connected'],
      [true, false, 'Connected'],
      [false, true, 'Not connected'],
      [false, false, 'Not connected'],
    ];
    for (const [listed, read, says] of READS) {
      const page = await openPage(h, {
        setup: (fb, { home, listed, read }) => {
          (0, eval)(`(${home.setup})`)(fb, home.home);
          if (!listed) fb.answer('list_all_apps', 'error sending request for url (https://api.acme.example/api/2.0/apps)', false);
          if (!read) fb.answer('launchpad', 'the launchpad answer could not be read', false);
        },
        setupArg: { home: { setup: homeSetup.toString(), home: HOME }, listed, read },
      });
      await waitForScreen(page, 'shell');
      await page.waitForFunction(() => !document.querySelector('#status-spinner:not([hidden])') && document.getElementById('status-message').textContent !== 'Loading apps…');
      const label = await page.$eval('#status-endpoint', (e) => ({ text: e.textContent, error: e.classList.contains('error') }));
      assert.equal(label.text.split(':')[0], says, `listed ${listed}, read ${read}`);
      assert.equal(label.error, says === 'Not connected', `listed ${listed}, read ${read}`);
    }
  });

  test('a profile that could not be reached is not also said to be signed out', async () => {
    const { shot } = screenshotter();
    for (const colorScheme of ['light', 'dark']) {
      const page = await openPage(h, {
        colorScheme,
        setup: (fb) => {
          fb.answer('list_profiles', [{ name: 'work', endpoint: null, token_store: 'session', default: true, terminal_signed_in: true }]);
          fb.answer('start_server', { reason: 'unreachable', message: 'timed out' }, false);
        },
      });
      await waitForScreen(page, 'connect');
      await page.waitForSelector('#connect-error:not([hidden])');
      assert.match(await page.textContent('#connect-error .alert-reason'), /^Could not reach/);
      assert.equal(await page.isVisible('.profile-note'), false, 'the note about a missing sign-in');
      await shot(page, `connect-unreachable-stale-${colorScheme}.png`);
    }
  });
});

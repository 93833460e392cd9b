import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { holdClock, openHarness } from '../harness/browser.mjs';
import { HANDSHAKE, ROWS, callsOf, openPage, waitForScreen } from '../harness/page.mjs';

// A machine where the first start finds nothing to resume.
function nothingToResume(fb, rows) {
  fb.answer('start_server', 'nothing stored', false, { times: 1 });
  if (rows) fb.answer('list_profiles', rows);
}

const reason = (page) => page.evaluate(() => (document.getElementById('connect-error').hidden ? null : document.querySelector('#connect-error .alert-reason').textContent));

describe('the connect screen and the browser sign-in', { timeout: 600000 }, () => {
  let h;
  before(async () => {
    h = await openHarness();
  });
  after(() => h.close());

  test('a machine without profiles lands on Add a profile named "default", without Back', async () => {
    const page = await openPage(h, { setup: nothingToResume, setupArg: [] });
    await waitForScreen(page, 'connect');
    assert.equal(await page.textContent('.connect-head h2'), 'Add a profile');
    assert.equal(await page.inputValue('#profile-name'), 'default');
    assert.equal(await page.isVisible('#connect-back'), false);
    assert.equal(await page.textContent('#connect-submit'), 'Sign in with browser');
    assert.equal(await page.evaluate(() => document.activeElement.id), 'endpoint');
  });

  test('a refused request is said without sending anything', async () => {
    const page = await openPage(h, { setup: nothingToResume, setupArg: [] });
    await waitForScreen(page, 'connect');
    await page.fill('#endpoint', '   ');
    await page.click('#connect-submit');
    assert.equal(await reason(page), 'Enter the endpoint URL.');
    assert.equal((await callsOf(page, 'begin_sign_in')).length, 0);
  });

  test('the code shows, the countdown opens the approval page once; "there" opens it at once', async () => {
    for (const byHand of [false, true]) {
      const page = await openPage(h, {
        clock: true,
        setup: (fb) => {
          fb.answer('start_server', 'nothing stored', false, { times: 1 });
          fb.answer('list_profiles', []);
          fb.defer('begin_sign_in');
          fb.answer('open_sign_in_page', null);
        },
      });
      await waitForScreen(page, 'connect');
      await holdClock(page);
      await page.fill('#endpoint', 'acme.example');
      await page.click('#connect-submit');
      await page.waitForFunction(() => window.__fakeBridge.waiting('begin_sign_in') === 1);
      assert.deepEqual((await callsOf(page, 'begin_sign_in'))[0].args, { name: 'default', endpoint: 'https://acme.example' });
      assert.equal(await page.textContent('#connect-submit'), 'Starting the sign-in…');
      await page.evaluate(() => window.__fakeBridge.emit('sign-in-code', { user_code: 'WDJB-MJHT', link: 'https://acme.example/device', expires_at: 1700000000 }));
      assert.equal(await page.textContent('.sign-in-card-code'), 'WDJB-MJHT');
      assert.equal(await page.textContent('.sign-in-card-opens-in'), 'Your browser opens in 3…');
      assert.equal(await page.textContent('.connect-head h2'), 'Sign in to default');
      assert.equal(await page.evaluate(() => document.activeElement.className), 'sign-in-card-there');
      if (byHand) {
        await page.click('.sign-in-card-there');
        assert.equal(await page.isVisible('.sign-in-card-opens-in'), false);
      }
      await page.clock.runFor(1000);
      if (!byHand) assert.equal(await page.textContent('.sign-in-card-opens-in'), 'Your browser opens in 2…');
      assert.equal((await callsOf(page, 'open_sign_in_page')).length, byHand ? 1 : 0);
      await page.clock.runFor(5000);
      assert.equal((await callsOf(page, 'open_sign_in_page')).length, 1, `opened once (by hand: ${byHand})`);
      // Approved: the sign-in made its own connection.
      await page.evaluate((hs) => window.__fakeBridge.settle('begin_sign_in', hs), HANDSHAKE);
      await waitForScreen(page, 'shell');
      assert.equal((await callsOf(page, 'start_server')).length, 1, 'a signed-in connection is not started again');
    }
  });

  test('cancel invokes cancel_sign_in once and puts the card back; a denied sign-in is said', async () => {
    const page = await openPage(h, {
      setup: (fb) => {
        fb.answer('start_server', 'nothing stored', false, { times: 1 });
        fb.answer('list_profiles', []);
        fb.defer('begin_sign_in');
        fb.answer('cancel_sign_in', null);
      },
    });
    await waitForScreen(page, 'connect');
    await page.fill('#endpoint', 'acme.example');
    await page.click('#connect-submit');
    await page.waitForFunction(() => window.__fakeBridge.waiting('begin_sign_in') === 1);
    await page.keyboard.press('Escape');
    await page.keyboard.press('Escape');
    await page.waitForFunction(() => window.__fakeBridge.callsOf('cancel_sign_in').length === 1);
    assert.equal(await page.textContent('#connect-submit'), 'Cancelling…');
    await page.evaluate(() => window.__fakeBridge.settle('begin_sign_in', { reason: 'cancelled' }, false));
    await page.waitForFunction(() => document.getElementById('connect-submit').textContent === 'Sign in with browser');
    assert.equal(await page.isVisible('.sign-in-card .alert'), false);

    await page.click('#connect-submit');
    await page.waitForFunction(() => window.__fakeBridge.waiting('begin_sign_in') === 1);
    await page.evaluate(() => window.__fakeBridge.settle('begin_sign_in', { reason: 'denied' }, false));
    await page.waitForFunction(() => !document.querySelector('.sign-in-card .alert').hidden);
    assert.equal(await page.textContent('.sign-in-card .alert-reason'), 'You declined the sign-in.');
    assert.equal((await callsOf(page, 'cancel_sign_in')).length, 1);
  });

  test('a sign-in written in a terminal: the profiles are listed, then the profile is started', async () => {
    const page = await openPage(h, {
      clock: true,
      // Every answer is in place before the page loads: on a loaded machine the watch may look
      // in real time before the test gets to move the clock.
      setup: (fb, { rows, handshake }) => {
        fb.answer('start_server', 'nothing stored', false, { times: 1 });
        fb.answer('start_server', handshake);
        fb.answer('list_profiles', rows.map((r) => ({ ...r, terminal_signed_in: false })), true, { times: 1 });
        fb.answer('list_profiles', rows);
        fb.answer('sessions_written', true, true, { times: 1 });
      },
      setupArg: { rows: ROWS, handshake: HANDSHAKE },
    });
    await waitForScreen(page, 'connect');
    await page.clock.runFor(2000);
    await waitForScreen(page, 'shell');
    const order = await page.evaluate(() => window.__fakeBridge.calls.map((c) => c.command).filter((c) => ['sessions_written', 'list_profiles', 'start_server'].includes(c)));
    const written = order.indexOf('sessions_written');
    assert.deepEqual(order.slice(written, written + 3), ['sessions_written', 'list_profiles', 'start_server']);
    assert.deepEqual((await callsOf(page, 'start_server')).at(-1).args, {}, 'the default profile resumes without a name');
  });

  test('a connect that cannot reach the server offers Try again and Edit; choosing another profile clears it', async () => {
    const page = await openPage(h, {
      setup: (fb) => {
        fb.answer('start_server', 'nothing stored', false, { times: 1 });
        fb.answer('start_server', { reason: 'unreachable', message: 'timed out' }, false);
      },
    });
    await waitForScreen(page, 'connect');
    await page.click('#connect-submit');
    await page.waitForFunction(() => document.getElementById('connect-submit').textContent === 'Try again');
    assert.equal(await reason(page), 'Could not reach https://api.acme.example. It may be down, or this computer may be offline.');
    assert.equal(await page.isVisible('#connect-edit'), true);
    assert.deepEqual((await callsOf(page, 'start_server')).at(-1).args, { profile: 'work' });
    await page.click('#profile');
    await page.click('.dropdown-menu .dropdown-option >> text=lab');
    assert.equal(await reason(page), null);
    assert.equal(await page.textContent('#connect-submit'), 'Connect');
  });
});

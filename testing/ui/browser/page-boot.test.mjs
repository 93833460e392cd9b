import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { openHarness } from '../harness/browser.mjs';
import { HANDSHAKE, callsOf, openPage, openShell, visibleScreen, waitForScreen } from '../harness/page.mjs';

// From the shell, the profile menu's switch to the one other profile on offer.
async function switchToOtherProfile(page) {
  await waitForScreen(page, 'shell');
  await page.waitForFunction(() => document.querySelector('.profile-menu-switch button'));
  await page.click('.profile-menu-trigger');
  await page.click('.profile-menu-switch button');
  await page.click('.context-menu.profile-switch .menu-item');
}

describe('the page through a connection’s life', { timeout: 600000 }, () => {
  let h;
  before(async () => {
    h = await openHarness();
  });
  after(() => h.close());

  test('a start that answers shows the shell, connected, with the user and the roles', async () => {
    const page = await openShell(h);
    await waitForScreen(page, 'shell');
    await page.waitForFunction(() => document.getElementById('status-endpoint').textContent.startsWith('Connected'));
    assert.equal(await page.textContent('#status-endpoint'), 'Connected: https://api.acme.example (profile work)');
    await page.waitForFunction(() => !document.getElementById('role-menu').hidden);
    await page.waitForFunction(() => document.querySelector('.profile-menu-trigger').title.startsWith('Ada'));
    assert.equal(await page.getAttribute('.profile-menu-trigger', 'title'), 'Ada Lovelace · work · acme.example');
    assert.deepEqual((await callsOf(page, 'start_server')).map((c) => c.args), [{}]);
    assert.deepEqual(page.errors, []);
    assert.deepEqual(await page.evaluate(() => window.__violations), []);
  });

  test('a boot refused for nothing to resume says nothing; an unreachable server is said', async () => {
    for (const [failure, said] of [
      ['no stored session', null],
      [{ reason: 'unreachable', message: 'connect timed out' }, 'Could not reach https://api.acme.example. It may be down, or this computer may be offline.'],
    ]) {
      const page = await openPage(h, { setup: (fb, f) => fb.answer('start_server', f, false), setupArg: failure });
      await waitForScreen(page, 'connect');
      const error = await page.evaluate(() => {
        const line = document.getElementById('connect-error');
        return line.hidden ? null : line.querySelector('.alert-reason').textContent;
      });
      assert.equal(error, said, JSON.stringify(failure));
      assert.equal(await page.textContent('.connect-head h2'), 'Connect');
      if (said) assert.equal(await page.textContent('#connect-submit'), 'Try again');
    }
  });

  test('the booting screen shows while the first start runs', async () => {
    const page = await openPage(h, { setup: (fb) => fb.defer('start_server') });
    await page.waitForFunction(() => window.__fakeBridge.waiting('start_server') === 1);
    assert.deepEqual(await visibleScreen(page), ['booting']);
    assert.equal(await page.textContent('#booting-said'), 'Starting the local server…');
    // The watch for sign-ins made elsewhere starts before the first start.
    const order = await page.evaluate(() => window.__fakeBridge.calls.map((c) => c.command));
    assert.ok(order.indexOf('note_sessions_seen') < order.indexOf('start_server'), order.join());
  });

  test('a session end arriving while a profile switch tears down invokes disconnect once', async () => {
    const page = await openPage(h, {
      setup: (fb, hs) => {
        fb.answer('start_server', hs, true, { times: 1 });
        fb.defer('disconnect');
        fb.answer('start_server', { ...hs, profile: 'lab', endpoint: 'https://lab.acme.example' });
      },
      setupArg: HANDSHAKE,
    });
    await switchToOtherProfile(page);
    await page.waitForFunction(() => window.__fakeBridge.waiting('disconnect') === 1);
    assert.deepEqual(await visibleScreen(page), ['booting']);
    assert.equal(await page.textContent('#booting-said'), 'Switching to lab…');
    await page.evaluate(() => window.__fakeBridge.emit('session-ended', { profile: 'work', reason: 'ended_by_server' }));
    await page.evaluate(() => window.__fakeBridge.settle('disconnect', null));
    await page.waitForFunction(() => document.getElementById('status-endpoint').textContent.includes('lab'));
    assert.equal((await callsOf(page, 'disconnect')).length, 1);
  });

  test('switching while the server refuses to stop lands on the connect screen and starts nothing', async () => {
    const page = await openPage(h, {
      setup: (fb, hs) => {
        fb.answer('start_server', hs);
        fb.answer('disconnect', 'the local server is busy', false, { times: 1 });
      },
      setupArg: HANDSHAKE,
    });
    await switchToOtherProfile(page);
    await waitForScreen(page, 'connect');
    assert.equal(await page.textContent('#connect-error .alert-reason'), 'the local server is busy');
    assert.equal((await callsOf(page, 'start_server')).length, 1);
  });

  test('the local server’s own news reaches the status bar', async () => {
    const page = await openShell(h);
    await waitForScreen(page, 'shell');
    const said = async (event, payload) => {
      await page.evaluate(([e, p]) => window.__fakeBridge.emit(e, p), [event, payload]);
      return page.evaluate(() => ({
        text: document.getElementById('status-message').textContent,
        error: document.getElementById('status-message').classList.contains('error'),
        spinner: !document.getElementById('status-spinner').hidden,
        copy: !document.getElementById('status-copy').hidden,
      }));
    };
    assert.deepEqual(await said('sidecar-exited', 'exit status 3'), { text: 'The local server stopped (exit status 3) — restarting it…', error: false, spinner: true, copy: false });
    assert.deepEqual(await said('sidecar-failed', 'the local server keeps stopping'), {
      text: 'The local server stopped: the local server keeps stopping. Reconnect to try again.',
      error: true,
      spinner: false,
      copy: true,
    });
    const restarted = { ...HANDSHAKE, port: 4200, base_url: 'http://127.0.0.1:4200' };
    assert.equal((await said('sidecar-restarted', restarted)).text, 'The local server restarted — reconnecting the open apps.');
  });

  test('role events: a pick invokes switch_role; a change for another profile is ignored; a failed change leaves', async () => {
    const page = await openPage(h, {
      setup: (fb, hs) => {
        fb.answer('start_server', hs);
        fb.answer('switch_role', null);
      },
      setupArg: HANDSHAKE,
    });
    await waitForScreen(page, 'shell');
    await page.waitForFunction(() => !document.getElementById('role-menu').hidden);
    await page.click('#role-menu .dropdown');
    await page.click('.role-menu-list .dropdown-option >> text=Admin');
    await page.waitForFunction(() => window.__fakeBridge.callsOf('switch_role').length === 1);
    assert.deepEqual((await callsOf(page, 'switch_role'))[0].args, { roleId: 2 });

    await page.evaluate(() => window.__fakeBridge.emit('role-changed', { handshake: { endpoint: 'https://x', profile: 'elsewhere' }, role_id: 1, started_in_this_window: false }));
    assert.deepEqual(await visibleScreen(page), ['shell']);
    await page.evaluate(() => window.__fakeBridge.emit('role-change-failed', { profile: 'work', message: 'no port' }));
    await waitForScreen(page, 'connect');
    assert.equal(await page.textContent('#connect-error .alert-reason'), 'Your role was switched, but Brevora could not reconnect in the new role: no port');
    assert.equal((await callsOf(page, 'disconnect')).length, 1);
  });

  test('the theme: the profile menu, the toggle and the head script agree, and frames are told only with the shell up', async () => {
    const page = await openShell(h);
    await waitForScreen(page, 'shell');
    // A frame in a pane, as an app tab holds one, records what it is posted.
    await page.evaluate(() => {
      const pane = document.createElement('div');
      pane.className = 'tabview';
      const frame = document.createElement('iframe');
      pane.append(frame);
      document.getElementById('tabviews').append(pane);
      window.__posted = [];
      frame.contentWindow.postMessage = (message, target) => window.__posted.push([message, target]);
    });
    await page.click('.profile-menu-trigger');
    await page.click('.profile-menu .segmented-option[data-value="dark"]');
    assert.equal(await page.getAttribute('html', 'data-theme'), 'dark');
    assert.deepEqual(await page.evaluate(() => window.__posted), [[{ type: 'brevora-theme', theme: 'dark' }, '*']]);
    assert.equal(await page.evaluate(() => localStorage.getItem('brevora-theme')), 'dark');
    assert.equal(await page.getAttribute('#theme-toggle', 'title'), 'Theme: dark');
    assert.equal(await page.getAttribute('.profile-menu .segmented-option[data-value="dark"]', 'aria-checked'), 'true');
    // Signing out leaves the shell: a theme chosen on the connect screen posts nothing.
    await page.click('.profile-menu .menu-item >> text=Sign out').catch(async () => {
      await page.click('.profile-menu-trigger');
      await page.click('.profile-menu .menu-item >> text=Sign out');
    });
    await waitForScreen(page, 'connect');
    await page.click('#theme-toggle');
    assert.equal(await page.getAttribute('#theme-toggle', 'title'), 'Theme: follow the system');
    assert.equal((await page.evaluate(() => window.__posted)).length, 1);
  });
});

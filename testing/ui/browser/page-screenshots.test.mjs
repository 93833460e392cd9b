import assert from 'node:assert/strict';
import { statSync } from 'node:fs';
import { after, before, describe, test } from 'node:test';
import { openHarness, screenshotter } from '../harness/browser.mjs';
import { openPage, openShell, waitForScreen } from '../harness/page.mjs';

const SIZES = [
  ['default', { width: 1180, height: 800 }],
  ['small', { width: 800, height: 600 }],
];

// What a person sees at each step of boot and connect, and the shell, as artefacts to look at.
describe('screenshots of the page', { timeout: 900000 }, () => {
  let h;
  before(async () => {
    h = await openHarness();
  });
  after(() => h.close());

  test('boot, the connect screen, the sign-in code and the shell, in light and dark, at both sizes', async () => {
    const { files, shot } = screenshotter();
    for (const theme of ['light', 'dark']) {
      for (const [size, viewport] of SIZES) {
        const tag = `${theme}-${size}`;
        const booting = await openPage(h, { colorScheme: theme, viewport, setup: (fb) => fb.defer('start_server') });
        await booting.waitForFunction(() => window.__fakeBridge.waiting('start_server') === 1);
        await shot(booting, `page-boot-${tag}.png`);

        const connect = await openPage(h, {
          colorScheme: theme,
          viewport,
          setup: (fb) => {
            fb.answer('start_server', { reason: 'unreachable', message: 'timed out' }, false);
            fb.defer('begin_sign_in');
          },
        });
        await waitForScreen(connect, 'connect');
        await shot(connect, `page-connect-${tag}.png`);
        await connect.click('#profile-add');
        await connect.fill('#profile-name', 'staging');
        await connect.fill('#endpoint', 'api.acme.example');
        await connect.click('#connect-submit');
        await connect.waitForFunction(() => window.__fakeBridge.waiting('begin_sign_in') === 1);
        await connect.evaluate(() => window.__fakeBridge.emit('sign-in-code', { user_code: 'WDJB-MJHT', link: 'x', expires_at: Math.floor(Date.now() / 1000) + 600 }));
        await connect.waitForSelector('.sign-in-card-code');
        await shot(connect, `page-sign-in-code-${tag}.png`);

        const shell = await openShell(h, { colorScheme: theme, viewport });
        await waitForScreen(shell, 'shell');
        await shell.waitForFunction(() => !document.getElementById('role-menu').hidden && document.querySelector('.profile-menu-trigger').title.startsWith('Ada'));
        await shot(shell, `page-shell-${tag}.png`);
        await shell.click('.profile-menu-trigger');
        await shot(shell, `page-profile-menu-${tag}.png`);
        for (const p of [booting, connect, shell]) assert.deepEqual(p.errors, [], tag);
      }
    }
    for (const file of files) assert.ok(statSync(file).size > 1000, file);
  });
});

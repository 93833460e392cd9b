import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { openHarness, screenshotter } from '../harness/browser.mjs';
import { HANDSHAKE, openPage, waitForScreen } from '../harness/page.mjs';
import { faultsOf, readerView, spellings } from '../unit/endpoint-spellings.mjs';

const WITH_USER = 'https://ada:s3cret@api.acme.example';
// The same credentials in every shape a person or a program may write them.
const FORMS = [WITH_USER, ` ${WITH_USER}`, 'ada:s3cret@api.acme.example', 'https:/ada:s3cret@api.acme.example', 'https:\\\\ada:s3cret@api.acme.example'];
// A password holding what ends an authority, a control character before the scheme, a line break
// inside it: shown on every screen; the program's own texts get them from the generated spellings.
const READER_FORMS = ['https://ada:s3/cret@api.acme.example', '\u0001https://ada:s3cret@api.acme.example', 'ht\ntps://ada:s3cret@api.acme.example'];
const rowsFor = (form) => [
  { name: 'work', endpoint: form, token_store: 'session', default: true, terminal_signed_in: true },
  { name: 'lab', endpoint: 'https://lab:s3cret@lab.acme.example/', token_store: 'session', default: false, terminal_signed_in: true },
];
const ROWS = rowsFor(WITH_USER);
const LEAKS = /cret|ada:|lab:|ada@/;

// Every place the page shows an endpoint, read as a person meets it (text and tooltip).
const PLACES = [
  ['connect', 'the profile list', async (page) => {
    await page.click('#profile');
    return page.$$eval('.dropdown-note', (notes) => notes.map((n) => n.textContent));
  }],
  ['shell', 'the status bar', (page) => page.$eval('#status-endpoint', (e) => [e.textContent, e.title])],
  ['shell', 'the avatar tooltip', (page) => page.getAttribute('.profile-menu-trigger', 'title')],
  ['shell', 'the profile menu', async (page) => {
    await page.click('.profile-menu-trigger');
    return page.$eval('.profile-menu-subtitle', (e) => [e.textContent, e.title]);
  }],
  ['shell', 'the profiles to switch to', async (page) => {
    await page.click('.profile-menu-trigger');
    await page.click('.profile-menu-switch .action-menu-trigger');
    return page.$$eval('.profile-switch .menu-item', (items) => items.map((i) => i.title));
  }],
];

// Runs in the page: every text it holds, as text, attribute (tooltips and names) or field value.
function everyText() {
  const all = [];
  const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_ELEMENT | NodeFilter.SHOW_TEXT);
  for (let node = walker.currentNode; node; node = walker.nextNode()) {
    if (node.nodeType === Node.TEXT_NODE) all.push(node.data);
    else {
      for (const attribute of node.attributes) all.push(attribute.value);
      if ('value' in node && typeof node.value === 'string') all.push(node.value);
    }
  }
  return all;
}

describe('endpoints are shown without their user name and password', { timeout: 600000 }, () => {
  let h;
  before(async () => {
    h = await openHarness();
  });
  after(() => h.close());

  const open = (screen, colorScheme = 'light', rows = ROWS, endpoint = WITH_USER) =>
    openPage(h, {
      colorScheme,
      setup: (fb, { rows, handshake }) => {
        fb.answer('list_profiles', rows);
        // Nobody named, so the menu says the endpoint under the profile.
        fb.answer('current_user', { user: null });
        if (handshake) fb.answer('start_server', handshake);
        else fb.answer('start_server', 'nothing stored', false);
      },
      setupArg: { rows, handshake: screen === 'shell' ? { ...HANDSHAKE, endpoint } : null },
    });

  for (const screen of ['connect', 'shell']) {
    test(`on the ${screen} screen, whatever shape the endpoint has`, async () => {
      for (const form of [...FORMS, ...READER_FORMS]) {
        const page = await open(screen, 'light', rowsFor(form), form);
        await waitForScreen(page, screen);
        for (const [, place, read] of PLACES.filter(([s]) => s === screen)) {
          const shown = [await read(page)].flat();
          assert.ok(shown.length > 0 && shown.every((t) => t.includes('acme.example')), `${place} of ${form}: ${shown}`);
          assert.deepEqual(shown.filter((t) => LEAKS.test(t)), [], `${place} of ${form}`);
          await page.keyboard.press('Escape');
          await page.keyboard.press('Escape');
        }
        assert.deepEqual(await page.evaluate(everyText).then((all) => all.filter((t) => LEAKS.test(t))), [], `the whole page of ${JSON.stringify(form)}`);
        assert.deepEqual(page.errors, []);
        await page.context().close();
      }
    });
  }

  test('a failure the program reports is said and copied without the user part of its address', async () => {
    for (const form of FORMS) {
      const page = await openPage(h, {
        setup: (fb, text) => {
          fb.answer('start_server', { base_url: 'http://127.0.0.1:4100', port: 4100, catalog: null, log: null, endpoint: 'https://api.acme.example', profile: 'work' });
          fb.answer('list_all_apps', text, false);
        },
        setupArg: `error sending request for url (${form.trim()}/api/2.0/apps)`,
      });
      await waitForScreen(page, 'shell');
      await page.waitForSelector('#status-copy:not([hidden])');
      const said = await page.textContent('#status-message');
      assert.match(said, /acme\.example\/api/, form);
      assert.doesNotMatch(said, LEAKS, form);
      await page.evaluate(() => {
        window.__copied = [];
        navigator.clipboard.writeText = async (t) => void window.__copied.push(t);
      });
      await page.click('#status-copy');
      await page.waitForFunction(() => window.__copied.length === 1);
      const copied = await page.evaluate(() => window.__copied[0]);
      assert.equal(copied, said, form);
      await page.context().close();
    }
  });

  test('the address a sign-in was switched to fills the endpoint box without its user part', async () => {
    for (const form of FORMS) {
      const page = await openPage(h, {
        setup: (fb) => {
          fb.answer('start_server', 'nothing stored', false);
          fb.answer('list_profiles', []);
          fb.defer('begin_sign_in');
        },
      });
      await waitForScreen(page, 'connect');
      await page.fill('#endpoint', 'acme.example');
      await page.click('#connect-submit');
      await page.waitForFunction(() => window.__fakeBridge.waiting('begin_sign_in') === 1);
      await page.evaluate((to) => window.__fakeBridge.emit('sign-in-switched-to', to), form);
      await page.waitForFunction(() => document.getElementById('endpoint').value !== 'acme.example');
      const box = await page.inputValue('#endpoint');
      const lead = await page.textContent('.connect-head');
      assert.match(box, /api\.acme\.example$/, form);
      assert.doesNotMatch(`${box} ${lead}`, LEAKS, form);
      await page.context().close();
    }
  });

  test('every generated spelling, read by the browser\'s own address reader', async () => {
    const page = await open('connect');
    await waitForScreen(page, 'connect');
    const read = await page.evaluate(`(async () => {
      const readerView = ${readerView.toString()};
      const { withoutUserinfo } = await import('/common/endpoint-text.js');
      return ${JSON.stringify(spellings())}.map((given) => {
        const shown = withoutUserinfo(given);
        return { given, shown, faults: [] , read: readerView(given), again: readerView(shown) };
      });
    })()`);
    const wrong = read.map((r) => ({ ...r, faults: faultsOf(r.given, r.shown, r.read, r.again) })).filter((r) => r.faults.length > 0);
    assert.deepEqual(wrong.map(({ given, shown, faults }) => ({ given, shown, faults })), []);
    await page.context().close();
  });

  test('screenshots of the profile list and the profile menu, light and dark', async () => {
    const { shot } = screenshotter();
    for (const colorScheme of ['light', 'dark']) {
      const connect = await open('connect', colorScheme);
      await waitForScreen(connect, 'connect');
      await connect.click('#profile');
      await shot(connect, `endpoints-connect-${colorScheme}.png`);
      const shell = await open('shell', colorScheme);
      await waitForScreen(shell, 'shell');
      await shell.click('.profile-menu-trigger');
      await shell.click('.profile-menu-switch .action-menu-trigger');
      await shot(shell, `endpoints-shell-${colorScheme}.png`);
    }
  });
});

import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { kitReady, openHarness } from '../harness/browser.mjs';

// The status bar and the notice bar, built on a page of their own.
describe('status bar and notice bar', { timeout: 600000 }, () => {
  let h;
  before(async () => {
    h = await openHarness();
  });
  after(() => h.close());

  test('held reports: the first error wins, else the last note; an empty error offers no copy', async () => {
    const page = await h.page({ path: '/__test__/shell.html' });
    await kitReady(page);
    const runs = await page.evaluate(async () => {
      const { StatusBar } = await import('/shell/status-bar.js');
      const make = () => {
        const foot = document.createElement('footer');
        foot.className = 'statusbar';
        foot.innerHTML = '<span class="spinner" hidden></span><span class="status-message"></span><span id="status-copy" hidden></span>';
        document.body.append(foot);
        const bar = new StatusBar({ spinner: foot.children[0], message: foot.children[1], copyMount: foot.children[2] });
        const read = () => ({ text: foot.children[1].textContent, error: foot.children[1].classList.contains('error'), copy: !bar.copy.element.hidden });
        return { bar, read, foot };
      };
      const out = {};
      for (const [name, held] of [
        ['errors', [['note 1', false], ['error 1', true], ['error 2', true], ['note 2', false]]],
        ['notes', [['note 1', false], ['note 2', false]]],
      ]) {
        const { bar, read, foot } = make();
        for (const [m, isError] of held) bar.report(m, { isError });
        const before = read().text;
        bar.show();
        const shown = read();
        bar.say('kept');
        bar.show();
        out[name] = { before, shown, again: read().text };
        foot.remove();
      }
      const { bar, read } = make();
      bar.say('', { isError: true });
      out.emptyError = read();
      bar.say('boom', { isError: true });
      out.error = read();
      bar.say('fine');
      out.after = read();
      return out;
    });
    assert.deepEqual(runs.errors, { before: '', shown: { text: 'error 1', error: true, copy: true }, again: 'kept' });
    assert.deepEqual(runs.notes.shown, { text: 'note 2', error: false, copy: false });
    assert.deepEqual(runs.emptyError, { text: '', error: true, copy: false });
    assert.deepEqual(runs.error, { text: 'boom', error: true, copy: true });
    assert.deepEqual(runs.after, { text: 'fine', error: false, copy: false });
  });

  test('a notice shows once, each closes only itself, and the bar hides with the last', async () => {
    const page = await h.page({ path: '/__test__/shell.html' });
    await kitReady(page);
    const seen = await page.evaluate(async () => {
      const { NoticeBar } = await import('/shell/notice-bar.js');
      const bar = new NoticeBar();
      document.body.append(bar.element);
      const out = [];
      bar.add('Finish setting up the command-line tool.');
      bar.add('Finish setting up the command-line tool.');
      bar.add('<b>not markup</b>');
      out.push([bar.texts.length, bar.element.hidden, bar.element.querySelector('b') === null]);
      bar.element.querySelector('.notice-bar-close').click();
      out.push([bar.texts, bar.element.hidden]);
      bar.element.querySelector('.notice-bar-close').click();
      out.push([bar.texts, bar.element.hidden]);
      bar.add('Finish setting up the command-line tool.');
      out.push([bar.texts.length, bar.element.hidden]);
      return out;
    });
    assert.deepEqual(seen, [
      [2, false, true],
      [['<b>not markup</b>'], false],
      [[], true],
      [1, false],
    ]);
  });

  test('the profile menu: offering none removes the switch, and the keyboard lands on the avatar', async () => {
    const page = await h.page({ path: '/__test__/shell.html' });
    await kitReady(page);
    const seen = await page.evaluate(async () => {
      const { ProfileMenu } = await import('/shell/profile-menu.js');
      const { ActionMenu } = await import('/components/action-menu.js');
      const { ConnectionIdentity } = await import('/shell/connection-identity.js');
      const mount = document.createElement('div');
      document.body.append(mount);
      const switched = [];
      const menu = new ProfileMenu({ mount, switcher: new ActionMenu({ name: 'profile-switch' }), onSwitch: (p) => switched.push([p, menu.popover.isOpen]) });
      menu.show(ConnectionIdentity.of({ endpoint: 'https://api.acme.io', profile: 'default' }));
      menu.offer([{ name: 'lab', endpoint: 'https://lab.io' }]);
      menu.trigger.click();
      const switchButton = menu.switchSlot.querySelector('button');
      switchButton.focus();
      switchButton.click();
      const item = document.querySelector('.profile-switch .menu-item');
      const title = item.title;
      item.click();
      menu.trigger.click();
      menu.switchSlot.querySelector('button').focus();
      menu.offer([]);
      const focused = document.activeElement === menu.trigger;
      // The avatar's tooltip is dropped while its menu is open and back once it closes.
      const whileOpen = menu.trigger.getAttribute('title');
      menu.popover.close();
      return {
        trigger: [whileOpen, menu.trigger.title, menu.small.element.textContent],
        title,
        switched,
        slot: menu.switchSlot.children.length,
        focused,
      };
    });
    assert.deepEqual(seen, {
      trigger: [null, 'default · https://api.acme.io', 'DE'],
      title: 'https://lab.io',
      switched: [['lab', false]],
      slot: 0,
      focused: true,
    });
  });
});

import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { holdClock, kitReady, openHarness } from '../harness/browser.mjs';

describe('small controls, alert and scroll strip', { timeout: 600000 }, () => {
  let h;
  before(async () => {
    h = await openHarness();
  });
  after(() => h.close());

  async function kitPage(options) {
    const page = await h.page(options);
    await kitReady(page);
    if (options?.clock) await holdClock(page);
    return page;
  }

  test("the copy button's failure text, its hold and its return to rest", async () => {
    const page = await kitPage({ clock: true });
    const state = () =>
      page.evaluate(() => {
        const b = document.getElementById('copy-failing');
        return {
          word: b.querySelector('.copy-button-label').textContent,
          label: b.getAttribute('aria-label'),
          failed: b.classList.contains('copy-button-failed'),
          mark: b.querySelector('use').getAttribute('href'),
        };
      });
    const resting = { word: 'Copy', label: 'Copy endpoint', failed: false, mark: '#icon-copy' };
    const failed = { word: "Couldn't copy", label: "Couldn't copy", failed: true, mark: '#icon-circle-alert' };
    assert.deepEqual(await state(), resting);
    await page.click('#copy-failing');
    assert.deepEqual(await state(), failed);
    await page.clock.runFor(1000);
    await page.click('#copy-failing');
    await page.clock.runFor(1000);
    assert.deepEqual(await state(), failed, 'a second press restarts the hold');
    await page.clock.runFor(500);
    assert.deepEqual(await state(), resting);
    await page.click('#copy-failing');
    await page.evaluate(() => kit.failingCopy.reset());
    assert.deepEqual(await state(), resting);
  });

  test('a copy that works says so, and a button without a label shows the word only while answering', async () => {
    const page = await kitPage({ clock: true });
    const answer = await page.evaluate(async () => {
      const { CopyButton } = await import('/components/copy-button.js');
      const b = new CopyButton({ text: () => 'x', title: 'Copy', clipboard: { write: async () => true } });
      document.body.append(b.element);
      const before = b.word.hidden;
      await b.copy();
      return [before, b.word.hidden, b.word.textContent, b.element.classList.contains('copy-button-done')];
    });
    assert.deepEqual(answer, [true, false, 'Copied', true]);
  });

  test('a refresh started while the last result shows keeps its spinner until its own result', async () => {
    const page = await kitPage({ clock: true });
    const state = () => page.evaluate(() => [kit.refresh.button.dataset.state, kit.refresh.button.disabled, kit.refresh.button.getAttribute('aria-busy'), kit.refresh.button.title]);
    await page.evaluate(() => kit.refresh.pending());
    assert.deepEqual(await state(), ['pending', true, 'true', 'Refreshing apps']);
    await page.evaluate(() => kit.refresh.button.click());
    assert.deepEqual(await page.evaluate(() => kit.events), []);
    await page.evaluate(() => kit.refresh.settled(null));
    assert.deepEqual(await state(), ['success', false, null, 'Apps refreshed']);
    await page.clock.runFor(1000);
    await page.evaluate(() => kit.refresh.pending());
    await page.clock.runFor(2000);
    assert.deepEqual(await state(), ['pending', true, 'true', 'Refreshing apps']);
    await page.evaluate(() => kit.refresh.settled('the server did not answer'));
    assert.deepEqual(await state(), ['error', false, null, 'the server did not answer']);
    await page.clock.runFor(1500);
    assert.deepEqual(await state(), ['idle', false, null, 'Refresh apps']);
    await page.evaluate(() => kit.refresh.button.click());
    assert.deepEqual(await page.evaluate(() => kit.events), ['refresh']);
  });

  test("a double-click on a hover swap's status does not press the action", async () => {
    const page = await kitPage();
    const pressed = await page.evaluate(() => {
      const action = kit.swap.action;
      action.dispatchEvent(new MouseEvent('click', { detail: 2, bubbles: true }));
      const afterDouble = [...kit.events];
      action.dispatchEvent(new MouseEvent('click', { detail: 1, bubbles: true }));
      kit.swap.offer(false);
      return [afterDouble, [...kit.events], action.hidden, kit.swap.offered];
    });
    assert.deepEqual(pressed, [[], ['swap'], true, false]);
  });

  test('alerts word their failure, announce by tone and hide empty advice', async () => {
    const page = await kitPage();
    const alerts = await page.evaluate(async () => {
      const { Alert } = await import('/components/alert.js');
      const cases = [
        [{}, ''],
        [{ tone: 'warning' }, { message: 'disk nearly full' }],
        [{ tone: 'info', announce: false }, 'up to date'],
      ];
      return cases.map(([options, failure]) => {
        const a = new Alert(options);
        a.says(failure);
        a.advises('');
        return [a.element.getAttribute('role'), a.reason.textContent, a.advice.hidden, a.element.className];
      });
    });
    assert.deepEqual(alerts, [
      ['alert', 'Something went wrong.', true, 'alert alert-error'],
      ['status', 'disk nearly full', true, 'alert alert-warning'],
      [null, 'up to date', true, 'alert alert-info'],
    ]);
  });

  test('a scroll strip hides its buttons while its items fit, and reveals a new last item', async () => {
    const page = await kitPage();
    const strip = () =>
      page.evaluate(() => {
        const v = document.getElementById('kit-strip');
        const { previous, next } = kit.stripButtons;
        return { more: v.dataset.more, hidden: previous.hidden && next.hidden, prev: previous.disabled, next: next.disabled };
      });
    assert.deepEqual(await strip(), { more: '', hidden: true, prev: true, next: true });
    const inView = await page.evaluate(async () => {
      const v = document.getElementById('kit-strip');
      for (let i = 0; i < 8; i += 1) {
        v.append(Object.assign(document.createElement('span'), { textContent: `Tab number ${i}` }));
      }
      const last = v.lastElementChild;
      kit.strip.update();
      kit.strip.reveal(last);
      await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
      const a = last.getBoundingClientRect();
      const b = v.getBoundingClientRect();
      return a.left >= b.left - 0.5 && a.right <= b.right + 0.5;
    });
    assert.equal(inView, true);
    assert.deepEqual(await strip(), { more: 'start', hidden: false, prev: false, next: true });
  });

  test('an item wider than the strip shows from its start, and a vertical wheel scrolls sideways', async () => {
    const page = await kitPage();
    const result = await page.evaluate(async () => {
      const v = document.getElementById('kit-strip');
      for (let i = 0; i < 6; i += 1) v.append(Object.assign(document.createElement('span'), { textContent: `Another tab ${i}` }));
      const wide = Object.assign(document.createElement('span'), { textContent: 'x'.repeat(120) });
      v.append(wide, Object.assign(document.createElement('span'), { textContent: 'after' }));
      kit.strip.update();
      kit.strip.reveal(wide);
      await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
      const start = Math.round(v.scrollLeft) === Math.round(wide.offsetLeft);
      v.scrollLeft = 0;
      v.dispatchEvent(new WheelEvent('wheel', { deltaY: 120, deltaX: 0, bubbles: true, cancelable: true }));
      return [start, v.scrollLeft > 0];
    });
    assert.deepEqual(result, [true, true]);
  });
});

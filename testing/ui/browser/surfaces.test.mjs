import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { focused, kitReady, openHarness } from '../harness/browser.mjs';

describe('modal, side panel, resize edge and info tip', { timeout: 600000 }, () => {
  let h;
  before(async () => {
    h = await openHarness();
  });
  after(() => h.close());

  async function kitPage(options) {
    const page = await h.page(options);
    await kitReady(page);
    return page;
  }

  const modalState = (page, which = 'modal') =>
    page.evaluate((which) => {
      const m = kit[which];
      return { open: m.isOpen, hidden: m.element.hidden, leaving: m.element.classList.contains('modal-leaving') };
    }, which);

  test('a modal opened again while its close still fades stays open', async () => {
    const page = await kitPage();
    await page.evaluate(() => {
      kit.modal.open();
      kit.modalMotion.finishAll();
      kit.modal.close();
    });
    assert.deepEqual(await modalState(page), { open: false, hidden: false, leaving: true });
    await page.evaluate(() => {
      kit.modal.open();
      kit.modalMotion.finishAll();
    });
    await page.evaluate(() => new Promise((r) => setTimeout(r, 0)));
    assert.deepEqual(await modalState(page), { open: true, hidden: false, leaving: false });
    await page.evaluate(() => {
      kit.modal.close();
      kit.modalMotion.finishAll();
    });
    await page.evaluate(() => new Promise((r) => setTimeout(r, 0)));
    assert.deepEqual(await modalState(page), { open: false, hidden: true, leaving: false });
  });

  test('Escape closes the dialog on top, and one a menu handled first closes none', async () => {
    const page = await kitPage();
    await page.click('#open-modal');
    await page.evaluate(() => {
      kit.secondModal.open();
    });
    await page.keyboard.press('Escape');
    assert.deepEqual([(await modalState(page)).open, (await modalState(page, 'secondModal')).open], [true, false]);
    await page.evaluate(() => {
      kit.outer.open(document.querySelector('#kit-modal .modal-close'));
    });
    await page.keyboard.press('Escape');
    assert.equal((await modalState(page)).open, true);
    assert.equal(await page.evaluate(() => kit.outer.isOpen), false);
    await page.keyboard.press('Escape');
    assert.equal((await modalState(page)).open, false);
    assert.equal(await focused(page), 'open-modal');
  });

  test('a click on the backdrop closes the modal, one inside the panel does not', async () => {
    const page = await kitPage();
    await page.click('#open-modal');
    await page.click('#kit-modal .modal-body');
    assert.equal((await modalState(page)).open, true);
    await page.mouse.click(5, 5);
    assert.equal((await modalState(page)).open, false);
    assert.deepEqual(await page.evaluate(() => kit.events), ['modal closed']);
  });

  test('a modal without a close button leaves focus where it was when opened without a target', async () => {
    const page = await kitPage();
    const result = await page.evaluate(async () => {
      const { Modal } = await import('/components/modal.js');
      const m = new Modal({ title: 'Question', closable: false, compact: true });
      document.getElementById('open-modal').focus();
      m.open();
      return { close: m.element.querySelector('.modal-close'), focus: document.activeElement.id, label: m.panel.getAttribute('aria-label') };
    });
    assert.deepEqual(result, { close: null, focus: 'open-modal', label: 'Question' });
  });

  test('the side panel closes on a click elsewhere but not from its opener or a selection', async () => {
    const page = await kitPage();
    const shown = () => page.evaluate(() => kit.panel.isOpen);
    await page.click('#open-panel');
    assert.equal(await shown(), true);
    assert.equal(await focused(page), 'Close');
    await page.click('#open-panel');
    assert.equal(await shown(), true);
    const body = await page.locator('#kit-panel .side-panel-body').boundingBox();
    await page.mouse.move(body.x + 20, body.y + 10);
    await page.mouse.down();
    await page.mouse.move(40, 400);
    await page.mouse.up();
    assert.equal(await shown(), true);
    await page.mouse.click(40, 400);
    assert.equal(await shown(), false);
    assert.notEqual(await focused(page), 'open-panel');
    await page.click('#open-panel');
    await page.keyboard.press('Escape');
    assert.equal(await shown(), false);
    assert.equal(await focused(page), 'open-panel');
  });

  test('side panel tabs move by arrow keys, and a single tab hides the strip', async () => {
    const page = await kitPage();
    await page.click('#open-panel');
    await page.focus('.side-panel-tab[data-tab="about"]');
    await page.keyboard.press('ArrowRight');
    await page.keyboard.press('ArrowRight');
    assert.deepEqual(await page.evaluate(() => kit.events), ['tab branches', 'tab about']);
    const strip = await page.evaluate(() => {
      kit.panel.offers(['about']);
      return [kit.panel.strip.hidden, kit.panel.element.dataset.tabs, getComputedStyle(kit.panel.head).borderBottomStyle];
    });
    assert.deepEqual(strip, [true, 'false', 'solid']);
  });

  test('a resize edge opens at its fallback, moves 24 px per key and stores a clamped size', async () => {
    const page = await kitPage();
    const opensAt = await page.evaluate(async () => {
      const { ResizeEdge } = await import('/components/resize-edge.js');
      const { StoredSize } = await import('/common/stored-size.js');
      const widths = [];
      for (const stored of [null, '999', 'abc', '0', '300']) {
        if (stored === null) localStorage.removeItem('probe-width');
        else localStorage.setItem('probe-width', stored);
        const target = document.createElement('div');
        const width = new StoredSize({ storage: localStorage, key: 'probe-width', fallback: 240, min: 160, max: 480 });
        new ResizeEdge({ target, width, edge: 'start', label: 'probe' });
        widths.push(target.style.width);
      }
      return widths;
    });
    assert.deepEqual(opensAt, ['240px', '240px', '240px', '240px', '300px']);

    const width = () => page.evaluate(() => [document.getElementById('kit-resizable').style.width, localStorage.getItem('kit-edge-width')]);
    await page.focus('.kit-edge');
    const steps = [
      ['ArrowRight', 1, ['264px', '264']],
      ['ArrowLeft', 2, ['216px', '216']],
      ['ArrowRight', 12, ['480px', '480']],
      ['ArrowLeft', 16, ['160px', '160']],
    ];
    for (const [key, times, expected] of steps) {
      for (let i = 0; i < times; i += 1) await page.keyboard.press(key);
      assert.deepEqual(await width(), expected, `${key} x${times}`);
    }
    assert.deepEqual(
      await page.evaluate(() => ['aria-valuenow', 'aria-valuemin', 'aria-valuemax'].map((a) => document.querySelector('.kit-edge').getAttribute(a))),
      ['160', '160', '480'],
    );
  });

  test('dragging a resize edge follows the pointer within the bounds', async () => {
    const page = await kitPage();
    const box = await page.locator('#kit-resizable').boundingBox();
    const handle = await page.locator('.kit-edge').boundingBox();
    await page.mouse.move(handle.x + 3, handle.y + 10);
    await page.mouse.down();
    await page.mouse.move(box.x + 300, handle.y + 10);
    await page.mouse.move(box.x + 100, handle.y + 10);
    await page.mouse.up();
    assert.deepEqual(await page.evaluate(() => [document.getElementById('kit-resizable').style.width, localStorage.getItem('kit-edge-width')]), ['160px', '160']);
  });

  test('an info tip near the window edge stays 8px inside it, and Escape hides it alone', async () => {
    const page = await kitPage();
    await page.click('#open-modal');
    const gap = await page.evaluate(() => {
      // Laid over the open dialog (what lies under it is out of reach), as a tip inside one is.
      const tip = document.querySelector('.info-tip-anchor');
      document.body.append(tip);
      tip.style.position = 'fixed';
      tip.style.right = '0';
      tip.style.top = '300px';
      tip.style.zIndex = '70';
      tip.querySelector('.info-tip').focus();
      const r = tip.querySelector('.info-tip-bubble').getBoundingClientRect();
      return innerWidth - r.right;
    });
    assert.equal(gap, 8);
    await page.keyboard.press('Escape');
    assert.equal(await page.evaluate(() => document.querySelector('.info-tip-bubble').hidden), true);
    assert.equal((await modalState(page)).open, true);
  });
});

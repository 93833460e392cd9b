// A panel beside the page, which stays readable and usable behind it (an app's details).
import { tabbables } from '../common/focusables.js';
import { KeyNavigation } from '../common/key-navigation.js';
import { Motion } from '../common/motion.js';
import { closeButton } from './close-button.js';
import { ResizeEdge } from './resize-edge.js';

export const SLIDE_MS = 180;
const SLIDING_IN = [{ transform: 'translateX(100%)' }, { transform: 'translateX(0)' }];
const SLIDING_OUT = [{ transform: 'translateX(0)' }, { transform: 'translateX(100%)' }];
const tabKeys = new KeyNavigation({ previous: 'ArrowLeft', next: 'ArrowRight' });

export class SidePanel {
  constructor({ id = null, title = '', width, tabs = [], onTab = () => {}, onClose = () => {}, motion = new Motion() }) {
    this.onTab = onTab;
    this.onClose = onClose;
    this.motion = motion;
    this.opener = null;
    this.shown = false;
    this.generation = 0;
    this.pressedInside = false;

    this.element = document.createElement('aside');
    this.element.className = 'side-panel';
    if (id) this.element.id = id;
    this.element.setAttribute('role', 'complementary');
    this.element.hidden = true;
    this.edge = new ResizeEdge({
      target: this.element,
      width,
      edge: 'start',
      label: 'Resize the panel',
      className: 'side-panel-handle',
    });
    this.head = document.createElement('div');
    this.head.className = 'side-panel-head';
    this.mark = null;
    this.title = document.createElement('strong');
    this.title.className = 'side-panel-title';
    this.closer = closeButton('side-panel-close', () => this.close());
    this.head.append(this.title, this.closer);
    this.strip = document.createElement('div');
    this.strip.className = 'side-panel-tabs';
    this.strip.setAttribute('role', 'tablist');
    this.tabs = tabs.map(({ key, label }) => {
      const b = document.createElement('button');
      b.type = 'button';
      b.className = 'side-panel-tab';
      b.setAttribute('role', 'tab');
      b.dataset.tab = key;
      b.setAttribute('aria-selected', 'false');
      b.textContent = label;
      b.addEventListener('click', () => this.onTab(key));
      return b;
    });
    this.strip.append(...this.tabs);
    this.strip.addEventListener('keydown', (event) => this.onStripKey(event));
    this.body = document.createElement('div');
    this.body.className = 'side-panel-body';
    this.element.append(this.edge.element, this.head, this.strip, this.body);
    document.body.append(this.element);
    this.says(title);
    this.offers(tabs.map((t) => t.key));

    document.addEventListener('keydown', (event) => {
      if (event.key === 'Escape' && this.shown) this.close();
    });
    document.addEventListener('pointerdown', (event) => {
      this.pressedInside = this.element.contains(event.target);
    }, true);
    // What the panel lies over cannot be seen, so the keyboard passes it by.
    this.backwards = false;
    document.addEventListener('keydown', (event) => {
      if (event.key === 'Tab') this.backwards = event.shiftKey;
    }, true);
    document.addEventListener('focusin', (event) => this.passCovered(event.target), true);
    document.addEventListener(
      'click',
      (event) => {
        if (!this.shown) return;
        const pressedInside = this.pressedInside;
        this.pressedInside = false;
        if (pressedInside || this.element.contains(event.target)) return;
        if (this.opener?.contains(event.target)) return;
        this.close({ refocus: false });
      },
      true,
    );
  }

  get isOpen() {
    return this.shown;
  }

  says(title, { mark = null } = {}) {
    this.title.textContent = title ?? '';
    if (title) this.element.setAttribute('aria-label', title);
    this.mark?.remove();
    this.mark = mark;
    if (mark) this.head.insertBefore(mark, this.title);
  }

  show(...nodes) {
    this.body.replaceChildren(...nodes);
    this.body.scrollTop = 0;
  }

  showing(key) {
    for (const tab of this.tabs) tab.setAttribute('aria-selected', String(tab.dataset.tab === key));
  }

  offers(keys) {
    for (const tab of this.tabs) tab.hidden = !keys.includes(tab.dataset.tab);
    const visible = this.tabs.filter((t) => !t.hidden).length;
    this.strip.hidden = visible < 2;
    this.element.dataset.tabs = String(visible >= 2);
  }

  open({ opener = document.activeElement } = {}) {
    const wasHidden = this.element.hidden;
    this.opener = opener === document.body ? null : opener;
    Motion.cancel(this.element);
    this.generation += 1;
    this.shown = true;
    this.element.hidden = false;
    this.body.scrollTop = 0;
    this.closer.focus();
    return wasHidden ? this.motion.play(this.element, SLIDING_IN, SLIDE_MS) : Promise.resolve();
  }

  close({ refocus = true } = {}) {
    if (!this.shown) return Promise.resolve();
    const generation = this.generation;
    const opener = this.opener;
    this.shown = false;
    const done = this.motion.play(this.element, SLIDING_OUT, SLIDE_MS).then(() => {
      if (this.generation === generation) this.element.hidden = true;
    });
    if (refocus && opener?.isConnected) opener.focus();
    this.onClose();
    return done;
  }

  // Whether the panel lies over the middle of an element of the page. What is stacked above the
  // panel (a dialog, a menu) is never under it, and a panel put to sleep under a dialog is not hit
  // at all, so the window's own stacking decides rather than the boxes alone.
  covers(element) {
    if (!this.shown || this.element.contains(element)) return false;
    const panel = this.element.getBoundingClientRect();
    const box = element.getBoundingClientRect();
    const x = (box.left + box.right) / 2;
    const y = (box.top + box.bottom) / 2;
    if (!(x >= panel.left && x <= panel.right && y >= panel.top && y <= panel.bottom)) return false;
    const stack = document.elementsFromPoint(x, y);
    const panelAt = stack.findIndex((e) => this.element.contains(e));
    if (panelAt < 0) return false;
    const elementAt = stack.findIndex((e) => element.contains(e) || e.contains(element));
    return elementAt < 0 || panelAt < elementAt;
  }

  passCovered(target) {
    if (!(target instanceof Element) || !this.covers(target)) return;
    const stops = tabbables(document.body);
    const at = stops.indexOf(target);
    const step = this.backwards ? -1 : 1;
    for (let i = 1; i <= stops.length; i++) {
      const next = stops[(((at + step * i) % stops.length) + stops.length) % stops.length];
      if (next !== target && !this.covers(next)) {
        next.focus();
        return;
      }
    }
    this.closer.focus();
  }

  onStripKey(event) {
    const visible = this.tabs.filter((t) => !t.hidden);
    const at = visible.indexOf(document.activeElement);
    const to = tabKeys.target(event.key, at, visible.length);
    if (to === null) return;
    event.preventDefault();
    visible[to].focus();
    this.onTab(visible[to].dataset.tab);
  }
}

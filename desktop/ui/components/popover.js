// The floating panel every menu lives in. It decides when a menu closes, which of several open
// menus an Escape belongs to, and how arrow keys move through items.
import { isOnTop, placeFloating } from '../common/dom.js';
import { tabbables } from '../common/focusables.js';
import { KeyNavigation } from '../common/key-navigation.js';

export const POPOVER_OPENED = 'brevora-popover-opened';
const OPEN_PANELS = '[data-popover]:not([hidden])';
const navigation = new KeyNavigation({ previous: 'ArrowUp', next: 'ArrowDown' });
// Every menu the page built, so that what a surface owned can be closed when the surface goes.
const built = new Set();

export class Popover {
  constructor({ className = '', align = 'start', onClose = () => {} } = {}) {
    this.align = align;
    this.onClose = onClose;
    this.anchor = null;
    this.point = null;
    this.anchorToggles = true;
    this.element = document.createElement('div');
    this.element.className = className;
    this.element.setAttribute('role', 'menu');
    this.element.setAttribute('data-popover', '');
    this.element.hidden = true;
    document.body.append(this.element);
    built.add(this);

    document.addEventListener(POPOVER_OPENED, (event) => {
      if (!this.isOpen || event.detail.panel === this.element) return;
      const anchor = event.detail.anchor;
      if (anchor && this.element.contains(anchor)) return;
      this.close();
    });
    // Capturing, so a click that a button stops from bubbling still counts as elsewhere.
    document.addEventListener(
      'click',
      (event) => {
        if (!this.isOpen) return;
        const target = event.target;
        if (this.element.contains(target)) return;
        if (this.anchorToggles && this.anchor?.contains(target)) return;
        this.close();
      },
      true,
    );
    // A click into a framed app never reaches the page: the window only loses focus.
    window.addEventListener('blur', () => {
      if (this.isOpen) this.close();
    });
    document.addEventListener('keydown', (event) => this.onKey(event));
  }

  get isOpen() {
    return !this.element.hidden;
  }

  // Closes every open menu opened from inside one of `roots`, or whose opener is gone from the page:
  // a menu outlives neither the screen it was opened from nor the control.
  static closeWithin(...roots) {
    for (const popover of built) {
      const anchor = popover.anchor;
      if (popover.isOpen && (!anchor?.isConnected || roots.some((root) => root?.contains(anchor)))) popover.close();
    }
  }

  holds(anchor) {
    return this.isOpen && this.anchor === anchor;
  }

  open(anchor, { anchorToggles = true } = {}) {
    this.show(anchor, null, anchorToggles);
  }

  openAt(point, anchor) {
    this.show(anchor, point, true);
  }

  show(anchor, point, anchorToggles) {
    document.dispatchEvent(new CustomEvent(POPOVER_OPENED, { detail: { panel: this.element, anchor } }));
    document.body.append(this.element);
    if (this.anchor && this.anchor !== anchor) setExpanded(this.anchor, false);
    this.anchor = anchor;
    this.point = point;
    this.anchorToggles = anchorToggles;
    setExpanded(anchor, true);
    this.element.hidden = false;
    this.refit();
  }

  refit() {
    if (!this.isOpen) return;
    placeFloating(this.element, { anchor: this.anchor, point: this.point, align: this.align });
  }

  close({ refocus = false } = {}) {
    if (!this.isOpen) return;
    const anchor = this.anchor;
    this.element.hidden = true;
    this.anchor = null;
    this.point = null;
    setExpanded(anchor, false);
    if (refocus) anchor?.focus();
    this.onClose();
  }

  // Tab past the menu's last stop (or before its first) leaves the menu: it closes and the keyboard
  // goes on from its anchor, as if the menu had never been opened, instead of running off the
  // end of the page where the menu is drawn.
  tabOut(event) {
    const active = document.activeElement;
    if (event.defaultPrevented || !this.element.contains(active)) return;
    const stops = tabbables(this.element);
    const at = stops.indexOf(active);
    const next = at + (event.shiftKey ? -1 : 1);
    if (at >= 0 && next >= 0 && next < stops.length) return;
    this.close({ refocus: Boolean(this.anchor?.isConnected) });
  }

  items() {
    return [...this.element.querySelectorAll('[role^="menuitem"]')].filter(
      (item) => !item.disabled && item.closest('[hidden]') === null,
    );
  }

  onKey(event) {
    if (!this.isOpen) return;
    if (event.key === 'Tab') {
      this.tabOut(event);
      return;
    }
    if (event.key === 'Escape') {
      if (event.defaultPrevented || !isOnTop(this.element, OPEN_PANELS)) return;
      event.preventDefault();
      this.close({ refocus: true });
      return;
    }
    const active = document.activeElement;
    const inPanel = this.element.contains(active);
    if (!inPanel && !(this.anchor && this.anchor === active)) return;
    const items = this.items();
    const at = inPanel ? items.indexOf(active) : -1;
    const to = navigation.target(event.key, at, items.length);
    if (to === null) return;
    event.preventDefault();
    items[to].focus();
  }
}

function setExpanded(anchor, expanded) {
  if (anchor?.hasAttribute?.('aria-haspopup')) anchor.setAttribute('aria-expanded', String(expanded));
}

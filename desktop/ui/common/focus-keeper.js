// One rule for the whole page: when the control that holds the keyboard goes away (removed,
// hidden, redrawn, or put to sleep under a dialog that then closed) and the keyboard would fall
// to the page's body, it lands instead on the same entry redrawn, else the next or previous entry
// of the list it was in, else the first entry of that list, else the control that opened what
// closed, else the first control of the view on show. Where something else already placed the
// keyboard, this stays out of the way; a click on blank space that leaves the body focused is the
// reader's own choice and is kept.
import { isReachable, tabbables } from './focusables.js';

// The entries of a list: tiles, rows, tree rows and tabs each carry a key of their own.
const ENTRY = '[data-id], [data-key], [role="tab"], [role="row"], tr, [role="option"], li';
// What counts as one list: a strip, tree or table as a whole (the tab strip keeps Home apart from
// the scrolling app tabs), else the entries' own parent.
const LIST = '[role="tablist"], [role="tree"], [role="grid"], [role="table"], [role="listbox"], table';
const FLOATING = '.modal-backdrop, [data-popover]';
const OPEN_DIALOGS = '.modal-backdrop:not([hidden]):not(.modal-leaving)';

function keyOf(entry) {
  return entry.dataset.id ?? entry.dataset.key ?? (entry.id || entry.getAttribute('title') || entry.textContent.trim().slice(0, 80));
}

function entriesOf(list) {
  return [...list.querySelectorAll(ENTRY)].filter((e) => {
    const outer = e.parentElement.closest(ENTRY);
    return outer === null || !list.contains(outer);
  });
}

function nameOf(control) {
  return control.getAttribute('aria-label') ?? control.getAttribute('class') ?? control.tagName;
}

// Gone for good: no longer in the document, not drawn, or asleep. A control merely switched off
// for a moment (a busy button) still counts as there.
function isGone(element) {
  return !element.isConnected || element.closest('[inert]') !== null || element.getClientRects().length === 0;
}

export class FocusKeeper {
  // `view()` answers the element of what the window shows now (a tab's pane, the connect screen),
  // or null when there is nothing to land on.
  constructor({ view, root = document }) {
    this.view = view;
    this.root = root;
    this.last = null;
    this.place = null;
    root.addEventListener('focusin', (event) => this.noteFocus(event.target), true);
    // Tab past the last control sends the keyboard out of the page on purpose: whatever hides
    // because focus left it is not a control that vanished under the keyboard.
    this.tabbing = false;
    root.addEventListener('keydown', (event) => {
      this.tabbing = event.key === 'Tab';
    }, true);
    root.addEventListener('keyup', () => {
      this.tabbing = false;
    }, true);
    root.addEventListener('focusout', (event) => {
      if (event.relatedTarget === null && this.tabbing) this.last = null;
    }, true);
    // A press elsewhere is the reader choosing where to be, even when that is nowhere.
    root.addEventListener('pointerdown', () => {
      this.last = null;
    }, true);
    this.observer = new MutationObserver(() => this.check());
    this.observer.observe(root.body ?? root, {
      subtree: true,
      childList: true,
      attributes: true,
      attributeFilter: ['hidden', 'class', 'inert', 'style'],
    });
  }

  noteFocus(target) {
    if (!(target instanceof Element) || target === this.root.body) return;
    this.last = target;
    // Focus inside a dialog or a menu keeps the place it was opened from.
    if (target.closest(FLOATING)) return;
    const entry = target.closest(ENTRY);
    const list = entry ? entry.closest(LIST) ?? entry.parentElement : null;
    this.place = {
      control: target,
      name: nameOf(target),
      entry,
      key: entry ? keyOf(entry) : null,
      list,
      keys: list ? entriesOf(list).map(keyOf) : [],
      view: this.view(),
    };
  }

  check() {
    const active = this.root.activeElement;
    if (active && active !== this.root.body && !isGone(active)) return;
    if (this.last === null || !isGone(this.last)) return;
    const to = this.landing();
    if (!to) return;
    this.last = null;
    to.focus();
  }

  landing() {
    const dialogs = this.root.querySelectorAll(OPEN_DIALOGS);
    if (dialogs.length > 0) return tabbables(dialogs[dialogs.length - 1])[0] ?? null;
    const view = this.view();
    const place = this.place;
    if (place) {
      // A list in the window's frame (the tab strip) outlives a change of view; one inside a view
      // counts only while that view is still on show.
      const listStands = place.list !== null && (place.view === view || !place.view?.contains(place.list));
      const found = listStands ? this.inList(place) : null;
      if (found) return found;
      if (place.view === view && isReachable(place.control)) return place.control;
    }
    return view ? this.firstOf(view) : null;
  }

  // The same entry redrawn, then its neighbours outwards, then the first entry the list holds now.
  inList(place) {
    if (!place.list?.isConnected || place.key === null) return null;
    const now = new Map();
    for (const entry of entriesOf(place.list)) now.set(keyOf(entry), entry);
    const at = place.keys.indexOf(place.key);
    const order = [place.key, ...place.keys.slice(at + 1), ...place.keys.slice(0, Math.max(at, 0)).reverse()];
    for (const key of order) {
      const entry = now.get(key);
      const control = entry && this.controlIn(entry, key === place.key ? place : null);
      if (control) return control;
    }
    for (const entry of now.values()) {
      const control = this.controlIn(entry, null);
      if (control) return control;
    }
    return null;
  }

  // Within an entry: the control of the same name when it was the one held, else the entry itself
  // when it can take the keyboard, else its first control.
  controlIn(entry, same) {
    if (same && same.control !== same.entry) {
      const twin = [...entry.querySelectorAll('*')].find((e) => nameOf(e) === same.name && isReachable(e));
      if (twin) return twin;
    }
    // A list that moves one tab stop among its entries (the tab strip) marks the others -1: they
    // still take the keyboard when it is placed on them.
    if ((entry.tabIndex >= 0 || entry.hasAttribute('tabindex')) && isReachable(entry)) return entry;
    return tabbables(entry)[0] ?? null;
  }

  firstOf(view) {
    const first = tabbables(view)[0];
    if (first) return first;
    const heading = view.querySelector('h1, h2, [role="heading"]');
    if (!heading || !isReachable(heading)) return null;
    if (!heading.hasAttribute('tabindex')) heading.tabIndex = -1;
    return heading;
  }
}

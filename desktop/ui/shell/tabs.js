// The strip of tabs in the shell's top bar and the panes under it: Home ("Launchpad") first and
// fixed, then the open tabs in opening order. A tab is opened with everything it owns, so nothing
// else has to know which tab is which.
import { el, icon, onActivate } from '../common/dom.js';
import { KeyNavigation } from '../common/key-navigation.js';
import { Popover } from '../components/popover.js';

const navigation = new KeyNavigation({ previous: 'ArrowLeft', next: 'ArrowRight' });
const STRIP_SCROLL_KEYS = new Set(['ArrowLeft', 'ArrowRight', 'Home', 'End']);

function menuButton(label, act) {
  const b = document.createElement('button');
  b.type = 'button';
  b.className = 'menu-item';
  b.setAttribute('role', 'menuitem');
  b.textContent = label;
  b.addEventListener('click', () => act());
  return b;
}

export class Tabs {
  constructor({ onChange = () => {}, strip, tablist = el('tabs'), scroll = el('tab-scroll'), views = el('tabviews') }) {
    Object.assign(this, { onChange, strip, tablist, scroll, views });
    this.open = [];
    this.activeKey = 'home';
    this.drawn = null;
    this.scrolledTo = null;
    this.menuKey = null;

    this.menu = new Popover({ className: 'floating-panel context-menu tab-menu', align: 'end', onClose: () => this.menuClosed() });
    this.menuItems = {
      details: menuButton('Details', () => this.fromMenu((t) => t.details?.())),
      refresh: menuButton('Refresh', () => this.fromMenu((t) => this.refresh(t.key))),
      close: menuButton('Close tab', () => this.fromMenu((t) => this.close(t.key))),
    };
    this.menu.element.append(this.menuItems.details, this.menuItems.refresh, this.menuItems.close);

    this.homeElement = this.tabElement({ key: 'home', label: 'Launchpad', iconId: 'icon-home' }, false);
    this.tablist.insertBefore(this.homeElement, this.tablist.firstChild);
    this.tablist.addEventListener('keydown', (event) => this.onKey(event));
    // The tab the keyboard is on is always wholly in sight, whatever put it there.
    this.scroll.addEventListener('focusin', (event) => {
      const tab = event.target.closest?.('[role="tab"]');
      if (tab && this.scroll.contains(tab)) this.strip?.reveal(tab);
    });
  }

  get active() {
    return this.activeKey;
  }

  get isHome() {
    return this.activeKey === 'home';
  }

  has(key) {
    return this.open.some((t) => t.key === key);
  }

  entry(key) {
    return this.open.find((t) => t.key === key) ?? null;
  }

  appLabels() {
    return this.open.filter((t) => t.owns).map((t) => t.label);
  }

  show({ key, label, title, build, refresh, release, repoint, owns, origin, details, app, framed }) {
    if (!this.has(key)) {
      const element = build();
      this.views.append(element);
      this.open.push({ key, label, title, element, refresh, release, repoint, owns, origin, details, app, framed });
    }
    this.activate(key);
  }

  activate(key) {
    this.activeKey = key;
    this.onChange();
  }

  focusActive() {
    this.tabElements().find((e) => e.dataset.key === this.activeKey)?.focus({ preventScroll: true });
  }

  releaseTab(tab) {
    try {
      tab.release?.();
    } finally {
      tab.element.remove();
    }
  }

  close(key) {
    const tab = this.entry(key);
    if (!tab) return;
    if (this.menuKey === key) this.menu.close();
    this.releaseTab(tab);
    this.open = this.open.filter((t) => t !== tab);
    if (this.activeKey === key) this.activeKey = 'home';
    this.onChange();
  }

  closeAll() {
    this.menu.close();
    for (const tab of this.open) this.releaseTab(tab);
    this.open = [];
    this.activeKey = 'home';
    this.drawn = null;
    this.scrolledTo = null;
  }

  refresh(key) {
    this.entry(key)?.refresh?.();
  }

  repoint() {
    for (const tab of [...this.open]) tab.repoint?.();
  }

  eachFramed(call) {
    for (const tab of this.open) {
      const framed = tab.framed?.();
      if (framed) call(framed);
    }
  }

  cover() {
    this.eachFramed((f) => f.cover());
  }

  roleLeft() {
    this.eachFramed((f) => f.roleLeft());
  }

  uncover() {
    this.eachFramed((f) => f.uncover());
  }

  notReloaded() {
    this.eachFramed((f) => f.notReloaded());
  }

  revealNewPages() {
    this.eachFramed((f) => f.revealNewPage());
  }

  closeAppsWhere(isGone) {
    const gone = this.open.filter((t) => t.app && isGone(t.app));
    for (const tab of gone) this.close(tab.key);
    return gone.map((t) => t.label);
  }

  owning(source) {
    const tab = this.open.find((t) => t.owns?.(source));
    return tab ? { key: tab.key, label: tab.label, origin: tab.origin?.() ?? null } : null;
  }

  tabElements() {
    return [...this.tablist.querySelectorAll('[role="tab"]')];
  }

  render() {
    // Keys joined by a newline, so keys holding a space never draw as the same strip.
    const signature = this.open.map((t) => t.key).join('\n');
    const refilled = signature !== this.drawn;
    if (refilled) {
      this.scroll.replaceChildren(...this.open.map((t) => this.tabElement(t, true)));
      this.drawn = signature;
      this.strip?.update();
    }
    const reveal = !this.isHome && (refilled || this.activeKey !== this.scrolledTo);
    if (reveal) this.scrolledTo = this.activeKey;
    for (const element of this.tabElements()) {
      const on = element.dataset.key === this.activeKey;
      element.classList.toggle('active', on);
      element.setAttribute('aria-selected', String(on));
      element.tabIndex = on ? 0 : -1;
      if (on && reveal) this.strip?.reveal(element);
    }
    for (const pane of this.views.children) pane.classList.toggle('active', pane.dataset.tab === this.activeKey);
  }

  tabElement(tab, closeable) {
    const element = document.createElement('div');
    element.className = 'tab';
    element.dataset.key = tab.key;
    element.setAttribute('role', 'tab');
    if (tab.title) element.title = tab.title;
    if (tab.iconId) element.append(icon(tab.iconId, 'tab-icon'));
    const label = document.createElement('span');
    label.className = 'tab-label';
    label.textContent = tab.label;
    element.append(label);
    onActivate(element, () => this.activate(tab.key));
    if (!closeable) return element;

    const actions = document.createElement('button');
    actions.type = 'button';
    actions.className = 'action-menu-trigger tab-menu-trigger';
    actions.title = `Actions for ${tab.label}`;
    actions.setAttribute('aria-label', `Actions for ${tab.label}`);
    actions.setAttribute('aria-haspopup', 'menu');
    actions.setAttribute('aria-expanded', 'false');
    actions.append(icon('icon-ellipsis', 'action-menu-trigger-icon'));
    actions.addEventListener('click', (event) => {
      event.stopPropagation();
      if (this.menu.holds(actions)) this.menu.close();
      else this.openMenu(tab.key, actions, null);
    });
    const close = document.createElement('button');
    close.type = 'button';
    close.className = 'tab-close';
    close.title = `Close ${tab.label}`;
    close.setAttribute('aria-label', `Close ${tab.label}`);
    close.append(icon('icon-x', 'tab-close-icon'));
    close.addEventListener('click', (event) => {
      event.stopPropagation();
      this.close(tab.key);
    });
    // The web view's own menu would offer Reload, which reloads the whole shell and drops every tab.
    element.addEventListener('contextmenu', (event) => {
      event.preventDefault();
      this.openMenu(tab.key, actions, { x: event.clientX, y: event.clientY });
    });
    element.append(actions, close);
    return element;
  }

  openMenu(key, anchor, point) {
    this.menuKey = key;
    this.menuItems.details.hidden = !this.entry(key)?.details;
    if (point) this.menu.openAt(point, anchor);
    else this.menu.open(anchor);
    this.menuAnchor = anchor;
    anchor.setAttribute('aria-expanded', 'true');
    anchor.setAttribute('data-menu-open', '');
  }

  menuClosed() {
    this.menuAnchor?.setAttribute('aria-expanded', 'false');
    this.menuAnchor?.removeAttribute('data-menu-open');
    this.menuAnchor = null;
    this.menuKey = null;
  }

  fromMenu(run) {
    const tab = this.entry(this.menuKey);
    this.menu.close({ refocus: true });
    if (tab) run(tab);
  }

  onKey(event) {
    const target = event.target;
    if (target?.getAttribute?.('role') !== 'tab') {
      // On a tab's own button these keys mean nothing, and the strip would scroll the button away.
      if (this.scroll.contains(target) && STRIP_SCROLL_KEYS.has(event.key)) event.preventDefault();
      return;
    }
    const all = this.tabElements();
    const to = navigation.target(event.key, all.indexOf(target), all.length);
    if (to === null) return;
    event.preventDefault();
    const element = all[to];
    this.activate(element.dataset.key);
    element.focus({ preventScroll: true });
  }
}

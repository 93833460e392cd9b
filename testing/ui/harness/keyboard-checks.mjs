// What must hold wherever the keyboard is on the page, read as a person meets it: where focus is,
// what is drawn over it, which dialogs and menus are open, and whether a focused tab is in sight.
// Each check answers the faults it found as sentences, so a walk can print them with its steps.

import { HOME, homeSetup } from './home-fixture.mjs';
import { openPage } from './page.mjs';

const SMALL = { width: 800, height: 600 };

// Home at 800×600 with the program's answers for the updates dialog and for app tabs.
export function openHome(h, { storage = { 'brevora-home-section': 'root' }, origin = null, colorScheme = 'light' } = {}) {
  return openPage(h, {
    viewport: SMALL,
    colorScheme,
    storage,
    setup: (fb, arg) => {
      (0, eval)(`(${arg.homeSetup})`)(fb, arg.home);
      fb.answer('update_state', { state: 'idle' });
      fb.answer('update_check', { state: 'available', version: '0.8.0', notes: 'Faster app start.' });
      if (arg.origin) fb.answer('app_url', { url: `${arg.origin}/app`, belongs_to: null });
    },
    setupArg: { homeSetup: homeSetup.toString(), home: HOME, origin },
  });
}

// The page's own dialogs, which outlive any connection.
export const PROGRAM_DIALOGS = ['updates-modal', 'forget-modal'];

// Runs in the page: the faults of where the keyboard is now, after `key`. Tab past the page's last
// control (Shift+Tab before its first) hands the keyboard to the window around the page, as the
// program means it to, and it stays there until a Tab brings it back; anywhere else, a keyboard on
// the body is lost.
async function focusFaults(key) {
  const faults = [];
  const a = document.activeElement;
  const before = window.__walkFocus ?? null;
  window.__walkFocus = a;
  const name = (e) => `${e.tagName.toLowerCase()} "${(e.getAttribute('aria-label') || e.title || e.id || e.textContent.trim()).slice(0, 40)}"`;
  if (!a || a === document.body || a === document.documentElement) {
    const { tabbables } = await import('/common/focusables.js');
    const stops = tabbables(document.body);
    const end = key === 'Tab' ? stops[stops.length - 1] : key === 'Shift+Tab' ? stops[0] : undefined;
    const outside = before === document.body || (before !== null && before === end);
    return outside ? [] : [`focus is on the page body${before ? `, from ${name(before)}` : ''}`];
  }
  if (a.closest('[hidden]') || a.getClientRects().length === 0) faults.push(`focus is on the hidden ${name(a)}`);
  if (a.closest('[inert]')) faults.push(`focus is on the inert ${name(a)}`);
  const dialogs = document.querySelectorAll('.modal-backdrop:not([hidden]):not(.modal-leaving)');
  const top = dialogs[dialogs.length - 1];
  if (top && !top.contains(a) && !a.closest('[data-popover]')) faults.push(`a dialog is open but focus is on ${name(a)}`);
  // Covered: at the middle of the control, what the window draws on top belongs to something else
  // that does not hold the control (the details panel lying over it).
  const box = a.getBoundingClientRect();
  const x = (box.left + box.right) / 2;
  const y = (box.top + box.bottom) / 2;
  if (x >= 0 && y >= 0 && x < innerWidth && y < innerHeight && a.tagName !== 'IFRAME') {
    const drawn = document.elementFromPoint(x, y);
    const panel = drawn?.closest('.side-panel');
    if (panel && !panel.contains(a)) faults.push(`focus is on ${name(a)}, under the panel`);
  }
  const tab = a.closest('#tab-scroll [role="tab"]');
  if (tab) {
    const scroller = document.getElementById('tab-scroll');
    const strip = scroller.getBoundingClientRect();
    const t = tab.getBoundingClientRect();
    if (t.left < strip.left - 1 || t.right > strip.right + 1) {
      faults.push(`the focused tab ${name(tab)} (on ${name(a)}) spans x ${Math.round(t.left)}–${Math.round(t.right)}, the strip shows ${Math.round(strip.left)}–${Math.round(strip.right)} scrolled ${Math.round(scroller.scrollLeft)}`);
    }
  }
  return faults;
}

// Runs in the page: every open dialog and menu, each marked once with an id of its own opening.
function openSurfaces() {
  window.__surfaceCount ??= 0;
  const open = [...document.querySelectorAll('.modal-backdrop:not([hidden]):not(.modal-leaving), [data-popover]:not([hidden])')];
  for (const e of document.querySelectorAll('.modal-backdrop, [data-popover]')) {
    if (!open.includes(e)) delete e.dataset.walkOpening;
  }
  return open.map((e) => {
    if (!e.dataset.walkOpening) e.dataset.walkOpening = String(++window.__surfaceCount);
    return { opening: e.dataset.walkOpening, id: e.id, kind: e.classList.contains('modal-backdrop') ? 'dialog' : 'menu', label: e.querySelector('.modal-title')?.textContent ?? e.className };
  });
}

// Which connection the window is on: a count that moves whenever the shell is left or its local
// server is gone, so a surface first seen before the move belongs to a connection that ended.
export class Connections {
  constructor() {
    this.epoch = 0;
    this.shellUp = null;
    this.seen = new Map();
  }

  ended() {
    this.epoch += 1;
  }

  async check(page, key = null) {
    const [faults, surfaces, shellUp] = await Promise.all([
      page.evaluate(focusFaults, key),
      page.evaluate(openSurfaces),
      page.evaluate(() => !document.getElementById('shell').hidden),
    ]);
    if (this.shellUp !== null && shellUp !== this.shellUp) this.ended();
    this.shellUp = shellUp;
    const now = new Map();
    for (const s of surfaces) {
      const epoch = this.seen.get(s.opening) ?? this.epoch;
      now.set(s.opening, epoch);
      if (epoch !== this.epoch && !PROGRAM_DIALOGS.includes(s.id)) faults.push(`the ${s.kind} ${s.id || s.label} outlived its connection`);
    }
    this.seen = now;
    return faults;
  }
}

// Two frames, so what a key press set off (a reveal, a redraw) has been drawn.
export function drawn(page) {
  return page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
}

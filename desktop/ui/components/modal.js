// A dialog over the page that dims what is behind it. A generation count keeps an older close,
// still fading, from hiding a dialog that was opened again meanwhile.
import { isOnTop } from '../common/dom.js';
import { cycleWithin } from '../common/focusables.js';
import { Motion } from '../common/motion.js';
import { closeButton } from './close-button.js';

export const MODAL_MS = 140;
const ARRIVING = [
  { opacity: 0, transform: 'translateY(6px) scale(0.985)' },
  { opacity: 1, transform: 'none' },
];
const LEAVING = [{ opacity: 1 }, { opacity: 0 }];
const OPEN_DIALOGS = '.modal-backdrop:not([hidden]):not(.modal-leaving)';

// What this page made inert for a dialog, so that closing one never wakes what someone else put
// to sleep.
const sleeping = new Set();

// While a dialog is open, everything the page drew before it is out of reach of the keyboard and
// the pointer: the last open dialog is the only live part, with whatever opened after it (a menu
// of its own). Closing gives the page back, or the next dialog down its turn.
function holdKeyboard() {
  const open = document.querySelectorAll(OPEN_DIALOGS);
  const top = open.length > 0 ? open[open.length - 1] : null;
  for (const child of document.body.children) {
    const under = top !== null && child !== top && Boolean(child.compareDocumentPosition(top) & Node.DOCUMENT_POSITION_FOLLOWING);
    if (under && !child.inert) {
      child.inert = true;
      sleeping.add(child);
    } else if (!under && sleeping.has(child)) {
      child.inert = false;
      sleeping.delete(child);
    }
  }
  for (const child of sleeping) {
    if (child.parentElement !== document.body) {
      child.inert = false;
      sleeping.delete(child);
    }
  }
}

export class Modal {
  constructor({ id = null, title = '', compact = false, closable = true, onClose = () => {}, motion = new Motion() } = {}) {
    this.onClose = onClose;
    this.motion = motion;
    this.opener = null;
    this.shown = false;
    this.generation = 0;

    this.element = document.createElement('div');
    this.element.className = 'modal-backdrop';
    if (id) this.element.id = id;
    this.element.hidden = true;
    this.panel = document.createElement('div');
    this.panel.className = compact ? 'modal modal-compact' : 'modal';
    this.panel.setAttribute('role', 'dialog');
    this.panel.setAttribute('aria-modal', 'true');
    const head = document.createElement('div');
    head.className = 'modal-head';
    this.title = document.createElement('strong');
    this.title.className = 'modal-title';
    head.append(this.title);
    this.closer = closable ? closeButton('modal-close', () => this.close()) : null;
    if (this.closer) head.append(this.closer);
    this.body = document.createElement('div');
    this.body.className = 'modal-body';
    this.actions = document.createElement('div');
    this.actions.className = 'modal-actions';
    this.actions.hidden = true;
    this.panel.append(head, this.body, this.actions);
    this.element.append(this.panel);
    document.body.append(this.element);
    this.says(title);

    this.element.addEventListener('click', (event) => {
      if (event.target === this.element) this.close();
    });
    this.element.addEventListener('keydown', (event) => {
      if (this.shown && !event.defaultPrevented && isOnTop(this.element, OPEN_DIALOGS)) cycleWithin(this.panel, event);
    });
    document.addEventListener('keydown', (event) => {
      if (event.key !== 'Escape' || !this.shown || event.defaultPrevented) return;
      if (!isOnTop(this.element, OPEN_DIALOGS)) return;
      event.preventDefault();
      this.close();
    });
  }

  get isOpen() {
    return this.shown;
  }

  says(title) {
    this.title.textContent = title ?? '';
    if (title) this.panel.setAttribute('aria-label', title);
    else this.panel.removeAttribute('aria-label');
  }

  show(...nodes) {
    this.body.replaceChildren(...nodes);
  }

  answeredBy(...buttons) {
    this.actions.replaceChildren(...buttons);
    this.actions.hidden = buttons.length === 0;
  }

  open({ focus = null } = {}) {
    Motion.cancel(this.panel);
    this.generation += 1;
    document.body.append(this.element);
    this.opener = document.activeElement;
    this.shown = true;
    this.element.hidden = false;
    this.element.classList.remove('modal-leaving');
    holdKeyboard();
    (focus ?? this.closer)?.focus();
    return this.motion.play(this.panel, ARRIVING, MODAL_MS);
  }

  close() {
    if (!this.shown) return Promise.resolve();
    const generation = this.generation;
    const opener = this.opener;
    this.shown = false;
    this.opener = null;
    this.element.classList.add('modal-leaving');
    const done = this.motion.play(this.panel, LEAVING, MODAL_MS).then(() => {
      if (this.generation !== generation) return;
      this.element.hidden = true;
      this.element.classList.remove('modal-leaving');
    });
    holdKeyboard();
    if (opener && opener !== document.body && opener.isConnected) opener.focus();
    this.onClose();
    return done;
  }
}

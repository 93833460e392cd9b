// One value chosen from a list that opens under a control showing it. A redraw while the list is
// open keeps every unchanged row node, so focus and a press in progress survive it.
import { icon, spinner } from '../common/dom.js';
import { Popover } from './popover.js';

export class Dropdown {
  constructor({ id = null, label, onChoose = () => {}, beside = null }) {
    this.label = label;
    this.onChoose = onChoose;
    this.options = [];
    this.chosen = null;
    this.showsBusy = false;
    this.items = new Map();

    this.element = document.createElement('div');
    this.element.className = 'dropdown-frame';
    this.trigger = document.createElement('button');
    this.trigger.type = 'button';
    this.trigger.className = 'dropdown';
    if (id) this.trigger.id = id;
    this.trigger.setAttribute('aria-haspopup', 'menu');
    this.trigger.setAttribute('aria-expanded', 'false');
    this.element.append(this.trigger);
    if (beside) this.element.append(beside);

    this.popover = new Popover({
      className: 'floating-panel dropdown-menu',
      align: 'start',
      onClose: () => this.element.classList.remove('dropdown-frame-open'),
    });
    this.trigger.addEventListener('click', () => {
      if (this.popover.holds(this.trigger)) {
        this.close();
        return;
      }
      this.drawList();
      this.element.classList.add('dropdown-frame-open');
      this.popover.open(this.trigger);
      const rows = [...this.items.values()];
      const focus = this.items.get(this.chosen?.value) ?? rows[0];
      focus?.querySelector('.dropdown-option')?.focus();
    });
    this.drawTrigger();
  }

  get value() {
    return this.chosen ? this.chosen.value : null;
  }

  get isOpen() {
    return this.popover.isOpen;
  }

  set busy(busy) {
    this.showsBusy = Boolean(busy);
    this.drawTrigger();
  }

  set disabled(off) {
    this.trigger.disabled = Boolean(off);
    this.element.classList.toggle('dropdown-frame-off', Boolean(off));
  }

  focus() {
    this.trigger.focus();
  }

  close() {
    this.popover.close();
  }

  offer(options, chosen) {
    const focusedValue = this.focusedValue();
    this.options = options;
    this.choose(chosen);
    if (!this.isOpen) return;
    this.drawList();
    this.popover.refit();
    if (focusedValue === undefined || this.popover.element.contains(document.activeElement)) return;
    const row = this.items.get(focusedValue) ?? this.items.get(this.chosen?.value);
    row?.querySelector('.dropdown-option')?.focus();
  }

  choose(value) {
    this.chosen = this.options.find((o) => o.value === value) ?? null;
    this.drawTrigger();
  }

  // The value of the option the keyboard is on, or undefined when focus is not in the list.
  focusedValue() {
    if (!this.isOpen) return undefined;
    for (const [value, row] of this.items) if (row.contains(document.activeElement)) return value;
    return undefined;
  }

  drawTrigger() {
    const parts = this.chosen ? drawn(this.chosen) : [said(this.label, null)];
    parts.push(this.showsBusy ? spinner({ large: false }) : icon('icon-chevron-down', 'dropdown-mark'));
    this.trigger.replaceChildren(...parts);
    this.trigger.setAttribute('aria-label', `${this.label}: ${this.chosen ? this.chosen.label : 'none'}`);
  }

  drawList() {
    const list = this.popover.element;
    const wanted = new Map();
    for (const option of this.options) {
      const row = this.row(option);
      const previous = this.items.get(option.value);
      wanted.set(option.value, previous && previous.isEqualNode(row) ? previous : row);
    }
    const keep = new Set(wanted.values());
    for (const child of [...list.children]) if (!keep.has(child)) child.remove();
    let at = list.firstChild;
    for (const row of wanted.values()) {
      if (row === at) at = at.nextSibling;
      else list.insertBefore(row, at);
    }
    this.items = wanted;
    list.style.minWidth = `${this.element.getBoundingClientRect().width}px`;
  }

  row(option) {
    const inHand = this.chosen !== null && option.value === this.chosen.value;
    const row = document.createElement('div');
    row.className = inHand ? 'dropdown-row dropdown-row-chosen' : 'dropdown-row';
    row.setAttribute('role', 'none');
    const button = document.createElement('button');
    button.type = 'button';
    button.className = 'dropdown-option';
    button.setAttribute('role', 'menuitemradio');
    button.setAttribute('aria-checked', String(inHand));
    button.append(...drawn(option));
    if (option.listBadge) button.append(option.listBadge());
    button.addEventListener('click', () => this.pick(option.value));
    row.append(button);
    if (option.listAction) row.append(option.listAction());
    return row;
  }

  pick(value) {
    this.close();
    if (this.chosen && this.chosen.value === value) return;
    this.choose(value);
    this.onChoose(value);
  }
}

function said(label, note) {
  const s = document.createElement('span');
  s.className = 'dropdown-said';
  const name = document.createElement('span');
  name.className = 'dropdown-name';
  name.textContent = label;
  s.append(name);
  if (note) {
    const n = document.createElement('span');
    n.className = 'dropdown-note';
    n.textContent = note;
    s.append(n);
  }
  return s;
}

function drawn(option) {
  const parts = [];
  if (option.mark) parts.push(option.mark());
  parts.push(said(option.label, option.note));
  if (option.badge) parts.push(option.badge());
  return parts;
}

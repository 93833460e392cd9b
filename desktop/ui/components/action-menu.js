// A list of actions behind a "…" button or a right-click.
import { icon } from '../common/dom.js';
import { Popover } from './popover.js';

export class ActionMenu {
  constructor({ name = 'action-menu' } = {}) {
    this.held = null;
    this.owners = new WeakMap();
    this.popover = new Popover({
      className: `floating-panel context-menu ${name}`,
      align: 'end',
      onClose: () => {
        this.held?.removeAttribute('data-menu-open');
        this.held = null;
      },
    });
  }

  get isOpen() {
    return this.popover.isOpen;
  }

  close() {
    this.popover.close();
  }

  trigger(label, items, { iconId = 'icon-ellipsis', role = null, owner = null } = {}) {
    if (Array.isArray(items) && items.length === 0) return null;
    const button = document.createElement('button');
    button.type = 'button';
    button.className = 'action-menu-trigger';
    button.title = label;
    button.setAttribute('aria-label', label);
    button.setAttribute('aria-haspopup', 'menu');
    button.setAttribute('aria-expanded', 'false');
    if (role) button.setAttribute('role', role);
    button.append(icon(iconId, 'action-menu-trigger-icon'));
    if (owner) this.owners.set(button, owner);
    button.addEventListener('click', (event) => {
      event.stopPropagation();
      if (this.popover.holds(button)) {
        this.close();
        return;
      }
      this.openWith(resolve(items), button, null, this.owners.get(button) ?? button);
    });
    return button;
  }

  owns(button, owner) {
    this.owners.set(button, owner);
  }

  onContext(element, label, items, { anchor = null, owner = element } = {}) {
    element.addEventListener('contextmenu', (event) => {
      const list = resolve(items);
      if (list.length === 0) return;
      event.preventDefault();
      event.stopPropagation();
      const belongsTo = anchor ?? element;
      if (this.popover.holds(belongsTo)) this.close();
      this.openWith(list, belongsTo, { x: event.clientX, y: event.clientY }, owner);
    });
  }

  openWith(list, anchor, point, owner) {
    if (list.length === 0) return;
    this.popover.element.replaceChildren(...list.map((item) => this.itemButton(item, anchor)));
    if (point) this.popover.openAt(point, anchor);
    else this.popover.open(anchor);
    this.held?.removeAttribute('data-menu-open');
    this.held = owner;
    owner?.setAttribute('data-menu-open', '');
    this.popover.element.querySelector('.menu-item')?.focus();
  }

  itemButton(item, anchor) {
    const b = document.createElement('button');
    b.type = 'button';
    b.className = 'menu-item';
    const checkable = item.checked === true || item.checked === false;
    b.setAttribute('role', checkable ? 'menuitemradio' : 'menuitem');
    if (checkable) b.setAttribute('aria-checked', String(item.checked));
    if (item.title) b.title = item.title;
    if (item.iconId) b.append(icon(item.iconId, 'menu-item-icon'));
    const text = document.createElement('span');
    text.textContent = item.label;
    b.append(text);
    if (item.checked === true) b.append(icon('icon-check', 'menu-item-check'));
    // The keyboard goes back to the menu's button before the item acts, so a dialog the item opens
    // hands it back there when it closes.
    b.addEventListener('click', () => {
      this.popover.close({ refocus: true });
      item.act?.(anchor);
    });
    return b;
  }
}

function resolve(items) {
  return (typeof items === 'function' ? items() : items) ?? [];
}

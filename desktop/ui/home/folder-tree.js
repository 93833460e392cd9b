// A folder tree drawn from rows, with keyboard movement: Home's folder panel and the folder picker
// both draw one.
import { icon } from '../common/dom.js';

const INDENT_PX = 16;
const INSET_PX = 8;

function labelWithMatch(label, match) {
  const span = document.createElement('span');
  span.className = 'folder-tree-label';
  if (!match) {
    span.textContent = label;
    return span;
  }
  const mark = document.createElement('mark');
  mark.textContent = label.slice(match.start, match.end);
  span.append(label.slice(0, match.start), mark, label.slice(match.end));
  return span;
}

export class FolderTree {
  constructor({ label, onSelect = () => {}, onToggle = () => {}, onActivate = () => {}, extras = () => null, onContext = () => {}, drag = null, thumbnails = null }) {
    Object.assign(this, { onSelect, onToggle, onActivate, extras, onContext, drag, thumbnails });
    this.rows = [];
    this.selected = null;
    this.element = document.createElement('div');
    this.element.className = 'folder-tree';
    this.element.setAttribute('role', 'tree');
    this.element.setAttribute('aria-label', label);
    this.element.addEventListener('keydown', (event) => this.onKey(event));
  }

  static indent(row, depth) {
    row.style.paddingInlineStart = `${INSET_PX + depth * INDENT_PX}px`;
    const room = document.createElement('span');
    room.className = 'folder-tree-chevron';
    return room;
  }

  show(rows, { selected = null, after = null, nothing = null, toggles = true, focus = false } = {}) {
    this.rows = rows;
    this.selected = selected;
    const nodes = [];
    for (const row of rows) {
      nodes.push(this.rowElement(row, toggles));
      if (after && after.id === row.id) nodes.push(after.node);
    }
    if (nothing) nodes.push(nothing);
    this.element.replaceChildren(...nodes);
    if (focus) this.focus();
  }

  rowElement(row, toggles) {
    const item = document.createElement('div');
    item.className = 'folder-tree-row';
    item.setAttribute('role', 'treeitem');
    item.setAttribute('aria-level', String(row.depth + 1));
    item.dataset.id = row.id;
    item.dataset.kind = row.kind;
    const isSelected = row.id === this.selected;
    item.setAttribute('aria-selected', String(isSelected));
    item.tabIndex = isSelected || (this.selected === null && row.depth === 0) ? 0 : -1;
    if (row.expandable) item.setAttribute('aria-expanded', String(row.expanded));
    if (!row.selectable) item.setAttribute('aria-disabled', 'true');
    if (row.muted) item.classList.add('muted');
    FolderTree.indent(item, row.depth);

    const isRoot = row.kind === 'folder' && row.depth === 0;
    if (!isRoot && row.kind !== 'marketplace') {
      const chevron = document.createElement(row.expandable && toggles ? 'button' : 'span');
      chevron.className = 'folder-tree-chevron';
      if (row.expandable) {
        chevron.append(icon(row.expanded ? 'icon-chevron-down' : 'icon-chevron-right'));
        if (toggles) {
          chevron.type = 'button';
          chevron.tabIndex = -1;
          chevron.setAttribute('aria-label', row.expanded ? `Close ${row.label}` : `Open ${row.label}`);
          chevron.addEventListener('click', (event) => {
            event.stopPropagation();
            this.onToggle(row.id);
          });
        }
      }
      item.append(chevron);
    }
    if (row.kind === 'pin') {
      const picture = document.createElement('span');
      picture.className = 'folder-tree-picture';
      if (this.thumbnails && row.app) this.thumbnails.into(picture, row.app);
      else picture.append(icon('icon-app-window'));
      item.append(picture);
    } else {
      const iconId = row.kind === 'marketplace' ? 'icon-layout-grid' : row.expanded ? 'icon-folder-open' : 'icon-folder';
      item.append(icon(iconId, 'folder-tree-icon'));
    }
    const text = document.createElement('span');
    text.className = 'folder-tree-text';
    text.append(labelWithMatch(row.label, row.match));
    if (row.note) {
      const note = document.createElement('span');
      note.className = 'folder-tree-note';
      note.textContent = row.note;
      text.append(note);
    }
    item.append(text);
    item.setAttribute('aria-label', row.label);
    const extra = this.extras(row, item);
    if (extra) item.append(extra);
    this.onContext(item, row, extra ?? item);
    if (row.count != null) {
      const count = document.createElement('span');
      count.className = 'folder-tree-count';
      count.textContent = String(row.count);
      item.append(count);
    }
    if (row.selectable) {
      item.addEventListener('click', () => this.onSelect(row.id));
      item.addEventListener('dblclick', () => this.onActivate(row.id));
    }
    if (this.drag && row.kind === 'folder') {
      if (!isRoot) this.drag.carries(item, row.id);
      this.drag.into(item, row.id);
    }
    return item;
  }

  focus() {
    this.element.querySelector('[role="treeitem"][tabindex="0"]')?.focus();
  }

  move(step) {
    const selectable = this.rows.filter((r) => r.selectable);
    const at = selectable.findIndex((r) => r.id === this.selected);
    const next = selectable[at < 0 ? 0 : Math.min(selectable.length - 1, Math.max(0, at + step))];
    if (next) this.onSelect(next.id);
  }

  onKey(event) {
    if (event.target.closest('input, button')) return;
    const at = this.rows.findIndex((r) => r.id === this.selected);
    const row = this.rows[at];
    const handled = {
      ArrowDown: () => this.move(1),
      ArrowUp: () => this.move(-1),
      ArrowRight: () => row?.expandable && !row.expanded && this.onToggle(row.id),
      ArrowLeft: () => {
        if (!row) return;
        if (row.expandable && row.expanded) {
          this.onToggle(row.id);
          return;
        }
        const parent = this.rows.slice(0, at).reverse().find((r) => r.depth < row.depth && r.selectable);
        if (parent) this.onSelect(parent.id);
      },
      Enter: () => row && this.onActivate(row.id),
    }[event.key];
    if (!handled) return;
    event.preventDefault();
    handled();
  }
}

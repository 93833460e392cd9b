// Where this install keeps its programs, folders and files, each shown in the file manager or
// copied. Failures of a reveal are said on its own row.
import { Clipboard } from '../common/clipboard.js';
import { Chip } from '../components/chip.js';
import { CopyButton } from '../components/copy-button.js';
import { DetailList } from '../components/detail-list.js';
import { DetailSection } from '../components/detail-section.js';

function span(className, text = '') {
  const s = document.createElement('span');
  s.className = className;
  s.textContent = text;
  return s;
}

export class MachineLocations {
  constructor({ onReveal, clipboard = new Clipboard() }) {
    this.onReveal = onReveal;
    this.clipboard = clipboard;
    this.remarks = new Map();
    const section = new DetailSection({ title: 'Locations', description: 'Where Brevora keeps its programs, config, cache and logs.' });
    section.element.id = 'locations';
    this.groups = document.createElement('div');
    this.groups.className = 'locations-groups';
    section.append(this.groups);
    this.element = section.element;
  }

  show(rows) {
    this.remarks.clear();
    const groups = new Map();
    for (const row of Array.isArray(rows) ? rows : []) {
      if (!row || typeof row !== 'object') continue;
      const name = String(row.group ?? '');
      if (!groups.has(name)) groups.set(name, []);
      groups.get(name).push(row);
    }
    this.groups.replaceChildren(...[...groups].map(([name, members]) => this.group(name, members)));
  }

  group(name, rows) {
    const group = document.createElement('div');
    group.className = 'locations-group';
    group.dataset.group = name;
    const title = document.createElement('h3');
    title.className = 'locations-group-title';
    title.textContent = name;
    const list = new DetailList();
    for (const row of rows) {
      const value = [];
      if (row.path != null) value.push(this.line(row));
      if (row.note != null) value.push(span('muted locations-note', String(row.note)));
      const remark = span('muted locations-remark');
      remark.hidden = true;
      value.push(remark);
      this.remarks.set(String(row.key), remark);
      const added = list.add({ label: String(row.label ?? ''), value });
      added.dataset.location = String(row.label ?? '');
      added.querySelector('.detail-list-value').classList.add('locations-place');
    }
    group.append(title, list.element);
    return group;
  }

  line(row) {
    const path = String(row.path);
    const action = String(row.action ?? '');
    const line = document.createElement('div');
    line.className = 'locations-line';
    const reveal = new Chip({ mark: 'reveal-mark', label: path, title: action, name: `${action}: ${path}`, literal: true, onAct: () => this.onReveal(String(row.key)) });
    reveal.element.classList.add('locations-reveal');
    reveal.element.dataset.reveal = String(row.key);
    const copy = new CopyButton({ text: () => path, title: 'Copy path', clipboard: this.clipboard });
    copy.element.classList.add('copy-button-quiet', 'locations-copy');
    line.append(reveal.element, copy.element);
    return line;
  }

  remark(key, text) {
    const line = this.remarks.get(key);
    if (!line) return;
    line.textContent = text ?? '';
    line.hidden = !text;
  }

  unavailable(reason) {
    this.remarks.clear();
    const p = document.createElement('p');
    p.className = 'muted';
    p.id = 'locations-status';
    p.textContent = `Couldn't read where things are: ${reason}`;
    this.groups.replaceChildren(p);
  }
}

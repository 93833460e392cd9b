// Labels and values aligned in two columns.
import { InfoTip } from './info-tip.js';

export class DetailList {
  constructor() {
    this.element = document.createElement('dl');
    this.element.className = 'detail-list';
  }

  add({ label, value, info = null, control = null }) {
    const row = document.createElement('div');
    row.className = 'detail-list-row';
    const dt = document.createElement('dt');
    dt.className = 'detail-list-label';
    const name = document.createElement('span');
    name.textContent = label;
    dt.append(name);
    if (info) dt.append(new InfoTip({ text: info }).element);
    const dd = document.createElement('dd');
    dd.className = 'detail-list-value';
    dd.append(...(Array.isArray(value) ? value : [value]).filter((v) => v != null));
    if (control?.id) {
      name.id = `${control.id}-label`;
      control.setAttribute('aria-labelledby', name.id);
    }
    row.append(dt, dd);
    this.element.append(row);
    return row;
  }
}

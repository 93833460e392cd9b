// A list as a table with sortable column headers. Owners fill the rows and decide the order.
export class ListTable {
  constructor({ columns, onSort = () => {}, className = '', dense = false, ruled = false }) {
    this.element = document.createElement('table');
    this.element.className = ['list-table', dense && 'list-table-dense', ruled && 'list-table-ruled', className]
      .filter(Boolean)
      .join(' ');
    const head = document.createElement('thead');
    const tr = document.createElement('tr');
    this.headers = new Map();
    for (const column of columns) {
      const th = document.createElement('th');
      th.scope = 'col';
      th.dataset.column = column.key;
      const label = document.createElement('span');
      label.textContent = column.label;
      if (column.labelHidden) label.className = 'visually-hidden';
      if (column.sortable) {
        const button = document.createElement('button');
        button.type = 'button';
        button.className = 'list-table-sort-button';
        const arrow = document.createElement('span');
        arrow.className = 'list-table-sort';
        arrow.setAttribute('aria-hidden', 'true');
        button.append(label, arrow);
        button.addEventListener('click', () => onSort(column.key));
        th.append(button);
        this.headers.set(column.key, { th, arrow });
      } else {
        th.append(label);
      }
      tr.append(th);
    }
    head.append(tr);
    this.rows = document.createElement('tbody');
    this.element.append(head, this.rows);
  }

  markSorted(order) {
    for (const [key, { th, arrow }] of this.headers) {
      const sorted = order?.column === key;
      arrow.textContent = sorted ? (order.descending ? '↓' : '↑') : '';
      th.classList.toggle('sorted', sorted);
      if (sorted) th.setAttribute('aria-sort', order.descending ? 'descending' : 'ascending');
      else th.removeAttribute('aria-sort');
    }
  }
}

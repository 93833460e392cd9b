// A list's sort: the column sorted on (null: the order the items came in) and its direction.
const collator = new Intl.Collator(undefined, { numeric: true, sensitivity: 'base' });

export class SortOrder {
  constructor(column = null, descending = false) {
    this.column = column;
    this.descending = descending;
  }

  // The same column turns around; another starts ascending. Keeps the subclass.
  clicked(column) {
    const Kind = this.constructor;
    return column === this.column ? new Kind(column, !this.descending) : new Kind(column, false);
  }

  sortedOn(column) {
    return this.column === column;
  }

  sorted(items, valueOf) {
    const list = [...items];
    if (this.column == null) return list;
    const sign = this.descending ? -1 : 1;
    return list.sort((a, b) => sign * SortOrder.compare(valueOf(a, this.column), valueOf(b, this.column)));
  }

  static compare(first, second) {
    return collator.compare(String(first), String(second));
  }
}

// The view's slice of the log, in display order.
export class LogBuffer {
  constructor(order) {
    this.order = order;
    this.entries = [];
    this.moreBefore = false;
  }

  static entriesOf(page) {
    return Array.isArray(page?.entries) ? page.entries : [];
  }

  replace(page) {
    this.entries = LogBuffer.entriesOf(page);
    this.moreBefore = page?.more_before === true;
  }

  addNewer(page) {
    this.entries = this.order.withNewer(this.entries, LogBuffer.entriesOf(page));
  }

  addOlder(page) {
    this.entries = this.order.withOlder(this.entries, LogBuffer.entriesOf(page));
    this.moreBefore = page?.more_before === true;
  }

  // A different sort is a different slice of the log; it cannot be sorted here without the rest.
  reorder(order) {
    this.order = order;
    this.clear();
  }

  clear() {
    this.entries = [];
    this.moreBefore = false;
  }

  get length() {
    return this.entries.length;
  }

  isEmpty() {
    return this.entries.length === 0;
  }

  newest() {
    return this.order.newestOf(this.entries);
  }

  oldest() {
    return this.order.oldestOf(this.entries);
  }
}

// The log's sort order with its ends: where newer and older entries lie depends on the direction,
// since the program answers entries in display order.
import { SortOrder } from '../common/sort-order.js';

export class LogOrder extends SortOrder {
  static byNewest() {
    return new LogOrder('stamp', false);
  }

  newestOf(entries) {
    return (this.descending ? entries[0] : entries[entries.length - 1]) ?? null;
  }

  oldestOf(entries) {
    return (this.descending ? entries[entries.length - 1] : entries[0]) ?? null;
  }

  withNewer(held, page) {
    return this.descending ? [...page, ...held] : [...held, ...page];
  }

  withOlder(held, page) {
    return this.descending ? [...held, ...page] : [...page, ...held];
  }

  get newerEnd() {
    return this.descending ? 'start' : 'end';
  }

  get olderEnd() {
    return this.descending ? 'bottom' : 'top';
  }

  get newestEnd() {
    return this.descending ? 'top' : 'bottom';
  }
}

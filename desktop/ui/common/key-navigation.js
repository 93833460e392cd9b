// Where a key moves to in a row of `count` items from position `at` (-1: from outside the row).
export class KeyNavigation {
  constructor({ previous, next }) {
    this.previous = previous;
    this.next = next;
  }

  target(key, at, count) {
    if (count <= 0) return null;
    if (key === 'Home') return 0;
    if (key === 'End') return count - 1;
    if (key === this.next) return at < 0 ? 0 : (at + 1) % count;
    if (key === this.previous) return at < 0 ? count - 1 : (at - 1 + count) % count;
    return null;
  }
}

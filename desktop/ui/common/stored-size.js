// A size in pixels kept in local storage between bounds. A stored value outside the bounds (a
// bound since moved) reads as the fallback, not as the nearest bound.
export class StoredSize {
  constructor({ storage, key, fallback, min, max }) {
    this.storage = storage;
    this.key = key;
    this.fallback = fallback;
    this.min = min;
    this.max = max;
  }

  clamp(size) {
    return Math.min(this.max, Math.max(this.min, size));
  }

  get value() {
    const stored = Number(this.storage.getItem(this.key));
    if (!Number.isFinite(stored) || stored === 0 || stored < this.min || stored > this.max) {
      return this.clamp(this.fallback);
    }
    return stored;
  }

  keep(size) {
    this.storage.setItem(this.key, String(this.clamp(size)));
  }
}

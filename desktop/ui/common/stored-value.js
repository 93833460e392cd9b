// One text kept in local storage as it was given; whether it still means anything is the owner's
// question.
export class StoredValue {
  constructor({ storage, key, fallback = null }) {
    this.storage = storage;
    this.key = key;
    this.fallback = fallback;
  }

  get value() {
    const stored = this.storage.getItem(this.key);
    return stored === null ? this.fallback : stored;
  }

  keep(value) {
    if (value === null) this.storage.removeItem(this.key);
    else this.storage.setItem(this.key, String(value));
  }
}

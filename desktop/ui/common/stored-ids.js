// A set of ids kept in local storage as a JSON list. Losing it costs nothing, so a garbled value
// reads as empty and a full or refused storage is ignored.
export class StoredIds {
  constructor({ storage, key }) {
    this.storage = storage;
    this.key = key;
  }

  get value() {
    try {
      const parsed = JSON.parse(this.storage.getItem(this.key));
      if (!Array.isArray(parsed)) return new Set();
      return new Set(parsed.filter((id) => typeof id === 'string'));
    } catch {
      return new Set();
    }
  }

  keep(ids) {
    try {
      this.storage.setItem(this.key, JSON.stringify([...ids]));
    } catch {
      // forgetting which folders were open is harmless
    }
  }
}

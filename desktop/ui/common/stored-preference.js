// One of a fixed set of choices kept in local storage; anything else reads as the fallback.
export class StoredPreference {
  constructor({ storage, key, choices, fallback = choices[0] }) {
    this.storage = storage;
    this.key = key;
    this.choices = choices;
    this.fallback = fallback;
  }

  get value() {
    const stored = this.storage.getItem(this.key);
    return this.choices.includes(stored) ? stored : this.fallback;
  }

  choose(value) {
    if (this.choices.includes(value)) this.storage.setItem(this.key, value);
  }
}

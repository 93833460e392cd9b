// Which profiles this machine offers, decided from the rows the desktop program lists and from
// nothing else. Pure: takes the listing, answers values.
function storedEndpoint(row) {
  return typeof row?.endpoint === 'string' && row.endpoint.trim() !== '' ? row.endpoint : null;
}

export class ProfileOptions {
  constructor(rows) {
    this.rows = Array.isArray(rows) ? rows.filter((r) => r && typeof r.name === 'string') : [];
    Object.freeze(this);
  }

  row(name) {
    return this.rows.find((r) => r.name === name) ?? null;
  }

  get usable() {
    return this.rows.filter((r) => storedEndpoint(r) !== null);
  }

  get profiles() {
    return this.rows.map((r) => ({
      name: r.name,
      endpoint: storedEndpoint(r),
      isDefault: r.default === true,
      stale: storedEndpoint(r) === null,
    }));
  }

  get initial() {
    const usable = this.usable;
    return (usable.find((r) => r.default === true) ?? usable[0] ?? this.rows[0])?.name ?? null;
  }

  // A profile holding a token is left out: a switch connects without asking.
  othersThan(current) {
    return this.usable.filter((r) => r.name !== current && r.token_store === 'session');
  }

  get defaultName() {
    return this.rows.find((r) => r.default === true)?.name ?? null;
  }

  holdsSession(name) {
    return this.row(name)?.terminal_signed_in === true;
  }

  signedInSince(earlier) {
    return this.rows.filter((r) => r.terminal_signed_in === true && !earlier.holdsSession(r.name)).map((r) => r.name);
  }

  signsInWithBrowser(name) {
    return this.row(name)?.token_store === 'session';
  }

  known(name) {
    const trimmed = String(name ?? '').trim();
    if (!this.row(trimmed)) return null;
    return { name: trimmed, signsInWithBrowser: this.signsInWithBrowser(trimmed) };
  }

  endpointOf(name) {
    return storedEndpoint(this.row(name));
  }

  has(name) {
    return this.row(name) !== null;
  }

  get suggestedName() {
    return this.rows.length === 0 ? 'default' : '';
  }
}

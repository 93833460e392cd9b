// Where the reader is on Home (the folder showing, the folders held open, whether the folder panel
// shows), kept across launches. Stored values that cannot be read count as absent.
const MARKETPLACE = 'marketplace';

export class HomePlace {
  constructor({ opened, shown, sidebar }) {
    Object.assign(this, { opened, shown, sidebar });
    this.folderId = null;
    this.expanded = opened.value;
  }

  get treeShows() {
    return this.sidebar.value === 'shown';
  }

  goTo(id, trail = []) {
    this.folderId = id;
    try {
      this.shown.keep(id);
    } catch {
      // a refused write costs only where the next launch opens
    }
    for (const f of trail.slice(0, -1)) this.expanded.add(f.id);
  }

  toggle(id) {
    if (this.expanded.has(id)) this.expanded.delete(id);
    else this.expanded.add(id);
  }

  open(id) {
    this.expanded.add(id);
  }

  toggleTree() {
    this.sidebar.choose(this.treeShows ? 'hidden' : 'shown');
  }

  settle(holds, top) {
    if (this.folderId !== null && holds(this.folderId)) return this.folderId;
    const last = this.shown.value;
    this.folderId = last !== null && holds(last) ? last : top;
    return this.folderId;
  }

  keepOnly(existing) {
    this.expanded = new Set([...this.expanded].filter((id) => existing.has(id)));
    this.opened.keep(this.expanded);
  }

  forget() {
    this.folderId = null;
    this.expanded = this.opened.value;
  }
}

HomePlace.MARKETPLACE = MARKETPLACE;

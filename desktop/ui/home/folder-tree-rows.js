// The launchpad as the rows of a folder tree: which show, how deep, open or not, and where a
// search matched. Home's tree leaves pins out; the folder picker shows them.
const ROOT_LABEL = 'Launchpad';
const MARKETPLACE = 'marketplace';

export class FolderTreeRows {
  static ROOT_LABEL = ROOT_LABEL;
  static MARKETPLACE = MARKETPLACE;

  constructor({ tree, expanded = new Set(), query = '', labelOf = (pin) => pin.project, appFor = () => null, allowed = () => true, muted = () => false, countOf = () => null, pins = true, root = null }) {
    Object.assign(this, { tree, expanded, labelOf, appFor, allowed, muted, countOf, pins, root });
    this.needle = String(query ?? '').trim().toLowerCase();
  }

  get searching() {
    return this.needle !== '';
  }

  matchOf(label) {
    if (!this.searching) return null;
    const at = label.toLowerCase().indexOf(this.needle);
    return at < 0 ? null : { start: at, end: at + this.needle.length };
  }

  rows() {
    if (!this.tree) return [];
    const rootLabel = this.root?.label || ROOT_LABEL;
    const out = [];
    const rootRow = { id: this.tree.root.id, kind: 'folder', depth: 0, label: rootLabel, expandable: false, expanded: true, selectable: this.allowed(this.tree.root.id), muted: this.muted(this.tree.root.id), count: this.countOf(this.tree.root.id), note: this.root?.note ?? null, match: this.matchOf(rootLabel) };
    out.push(rootRow);
    out.push(...this.below(this.tree.root, 1).rows);
    return out;
  }

  // The rows under a folder, and whether anything under it matched the search.
  below(folder, depth) {
    const rows = [];
    let matched = false;
    for (const child of folder.children) {
      if (child.kind === 'folder') {
        const inner = this.below(child, depth + 1);
        const match = this.matchOf(child.name);
        const shown = !this.searching || match !== null || inner.matched;
        if (!shown) continue;
        matched = true;
        const expandable = this.pins ? child.children.length > 0 : child.children.some((c) => c.kind === 'folder');
        const expanded = expandable && (this.searching ? inner.matched : this.expanded.has(child.id));
        rows.push({ id: child.id, kind: 'folder', depth, label: child.name, expandable, expanded, selectable: this.allowed(child.id), muted: this.muted(child.id), count: this.countOf(child.id), note: null, match });
        if (expanded) rows.push(...inner.rows);
      } else if (this.pins) {
        const label = this.labelOf(child);
        const match = this.matchOf(label);
        if (this.searching && match === null) continue;
        matched = true;
        rows.push({ id: child.id, kind: 'pin', depth, label, expandable: false, expanded: false, selectable: false, muted: false, count: null, note: null, app: this.appFor(child), match });
      }
    }
    return { rows, matched };
  }

  withMarketplace(count) {
    return [...this.rows(), { id: MARKETPLACE, kind: 'marketplace', depth: 0, label: 'All apps', expandable: false, expanded: false, selectable: true, muted: false, count, note: null, match: null }];
  }
}

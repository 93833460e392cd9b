// What Home shows at one moment, made afresh from the launchpad, the apps, the narrowing and whose
// launchpad it is. It only answers values.
import { AppToken } from '../apps/app-token.js';
import { FolderTreeRows } from '../folder-tree-rows.js';
import { LaunchpadResolution } from './launchpad-resolution.js';

const MARKETPLACE = 'marketplace';

export class LaunchpadContents {
  constructor({ tree, filter, apps, owner = null, instance = null }) {
    Object.assign(this, { tree, filter, apps });
    this.resolution = new LaunchpadResolution(apps);
    this.root = { label: owner || FolderTreeRows.ROOT_LABEL, note: instance ?? null };
  }

  static isMarketplace(id) {
    return id === MARKETPLACE;
  }

  matches(pin) {
    return this.filter.matches(this.resolution.of(pin).app);
  }

  trailTo(id) {
    if (LaunchpadContents.isMarketplace(id)) return [{ id: MARKETPLACE, name: 'All apps' }];
    return (this.tree?.pathTo(id) ?? []).map((f) => ({ id: f.id, name: f.name || this.root.label, isRoot: f === this.tree.root }));
  }

  pinEntry(pin, parentId) {
    const { state, app } = this.resolution.of(pin);
    return { kind: 'pin', id: pin.id, parentId, pin, app, state };
  }

  entries(id) {
    if (LaunchpadContents.isMarketplace(id)) {
      return (this.apps ?? []).filter((a) => this.filter.matches(a)).map((app) => ({ kind: 'app', id: AppToken.of(app), parentId: MARKETPLACE, app, state: 'available' }));
    }
    const folder = this.tree?.find(id);
    if (!folder || folder.kind !== 'folder') return [];
    if (this.filter.active) {
      return this.tree.pinsWithin(id).filter((p) => this.matches(p)).map((p) => this.pinEntry(p, this.tree.parentOf(p.id).id));
    }
    return folder.children.map((child) =>
      child.kind === 'folder'
        ? { kind: 'folder', id: child.id, parentId: id, folder: child, count: this.countIn(child.id), apps: this.tree.pinsWithin(child.id).map((p) => this.resolution.of(p).app) }
        : this.pinEntry(child, id),
    );
  }

  countIn(id) {
    if (LaunchpadContents.isMarketplace(id)) return this.apps === null ? null : this.entries(id).length;
    const pins = this.tree?.pinsWithin(id) ?? [];
    return this.filter.active ? pins.filter((p) => this.matches(p)).length : pins.length;
  }

  folderRows(expanded) {
    const rows = new FolderTreeRows({
      tree: this.tree,
      expanded,
      pins: false,
      root: this.root,
      countOf: (id) => this.countIn(id),
      muted: (id) => this.filter.active && this.countIn(id) === 0,
    });
    return rows.withMarketplace(this.countIn(MARKETPLACE));
  }
}

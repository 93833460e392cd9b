// What each drop does to the launchpad. Every drop asks the launchpad the same questions the
// "Move to…" menu asks, so dragging and the menu cannot mean different things.
import { appLabel } from '../../app-tabs/app-tab.js';
import { AppToken } from '../apps/app-token.js';

export class LaunchpadDrops {
  constructor({ treeNow, appsNow, apply }) {
    Object.assign(this, { treeNow, appsNow, apply });
  }

  // { kind: 'held' } for what the launchpad holds, { kind: 'app', app } for an app of "All apps",
  // or null for nothing that may be acted on.
  carried(id) {
    const token = AppToken.read(id);
    if (token === null) return this.treeNow()?.find(id) ? { kind: 'held' } : null;
    const app = (this.appsNow() ?? []).find((a) => a.project_id === token.project_id && a.path === token.path);
    return app ? { kind: 'app', app } : null;
  }

  allows(id, folderId, tree = this.treeNow()) {
    const what = tree ? this.carried(id) : null;
    if (!what) return false;
    return what.kind === 'app' ? tree.canPin(folderId) : tree.canMove(id, folderId);
  }

  static where(tree, folderId) {
    return folderId === tree.root.id ? 'your launchpad' : tree.find(folderId)?.name || 'your launchpad';
  }

  into(id, folderId) {
    const tree = this.treeNow();
    if (!this.allows(id, folderId, tree)) return;
    const what = this.carried(id);
    if (what.kind === 'held') {
      this.apply(tree.move(id, folderId));
      return;
    }
    this.apply(tree.pin(what.app, folderId).tree, `Added ${appLabel(what.app)} to ${LaunchpadDrops.where(tree, folderId)}.`);
  }

  beside(id, besideId, side) {
    const tree = this.treeNow();
    const place = tree?.placeBeside(id, besideId, side);
    if (!place || !this.allows(id, place.folderId, tree)) return;
    const what = this.carried(id);
    if (what.kind === 'held') {
      this.apply(tree.move(id, place.folderId, place.index));
      return;
    }
    const pinned = tree.pin(what.app, place.folderId);
    this.apply(pinned.tree.move(pinned.pin.id, place.folderId, place.index), `Added ${appLabel(what.app)} to your launchpad.`);
  }

  // Dropped onto an app: the two are gathered into a new folder in its place.
  async gather(id, onto, nameFor) {
    const asked = this.treeNow();
    const parent = asked?.parentOf(onto);
    if (!parent || !this.allows(id, parent.id, asked)) return;
    const name = await nameFor();
    if (name == null) {
      this.beside(id, onto, 'after');
      return;
    }
    // The question and its answer are moments apart: read the launchpad again.
    const tree = this.treeNow();
    const holder = tree?.parentOf(onto);
    if (!holder || !tree.canAddFolder(holder.id)) return;
    const { tree: withFolder, folder } = tree.addFolder(holder.id, name);
    if (!this.allows(id, folder.id, withFolder)) return;
    const place = withFolder.placeBeside(folder.id, onto, 'before');
    let next = withFolder.move(folder.id, place.folderId, place.index).move(onto, folder.id);
    const what = this.carried(id);
    next = what.kind === 'app' ? next.pin(what.app, folder.id).tree : next.move(id, folder.id);
    this.apply(next, `Put 2 apps in ${folder.name}.`);
  }
}

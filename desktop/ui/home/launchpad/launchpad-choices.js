// What the launchpad asks the reader and what it does with the answer. A choice is made of the
// launchpad as it stood when the question was put; if it changed meanwhile, the answer is not
// applied to another one.
import { appLabel } from '../../app-tabs/app-tab.js';

const CHANGED = 'Your launchpad changed while you were choosing — choose again.';
const LOADING = 'Your launchpad is still loading — try again in a moment.';

export class LaunchpadChoices {
  constructor({ picker, questions, say, treeNow, folderNow, appFor, apply }) {
    Object.assign(this, { picker, questions, say, treeNow, folderNow, appFor, apply });
  }

  static where(tree, folderId) {
    return folderId === tree.root.id ? 'your launchpad' : tree.find(folderId)?.name ?? 'your launchpad';
  }

  async destination({ title, confirm, allowed, root }) {
    const asked = this.treeNow();
    const chosen = await this.picker.choose({
      title,
      confirm,
      tree: asked,
      allowed,
      selected: this.folderNow(),
      labelOf: (pin) => appLabel(this.appFor(pin)),
      appFor: (pin) => this.appFor(pin),
      root,
    });
    if (chosen === null) return null;
    if (this.treeNow() !== asked) {
      this.say(CHANGED, { isError: true });
      return null;
    }
    return chosen;
  }

  async pin(app, root) {
    if (!this.treeNow()) {
      this.say(LOADING, { isError: true });
      return;
    }
    const label = appLabel(app);
    const chosen = await this.destination({ title: `Add ${label} to your launchpad`, confirm: 'Add here', allowed: (tree, id) => tree.canPin(id), root });
    if (!chosen) return;
    this.apply(chosen.tree.pin(app, chosen.folderId).tree, `Added ${label} to ${LaunchpadChoices.where(chosen.tree, chosen.folderId)}.`);
  }

  async move(entry, root) {
    const tree = this.treeNow();
    if (!tree?.find(entry.id)) return;
    const name = entry.kind === 'folder' ? entry.name : appLabel(this.appFor(entry));
    const from = tree.parentOf(entry.id)?.id;
    const chosen = await this.destination({ title: `Move ${name} to…`, confirm: 'Move here', allowed: (t, id) => id !== from && t.canMove(entry.id, id), root });
    if (!chosen) return;
    this.apply(chosen.tree.move(entry.id, chosen.folderId));
  }

  newFolderName() {
    const tree = this.treeNow();
    return this.questions.name({ title: 'New folder', confirm: 'Create', nameOf: (text) => (this.treeNow() ?? tree).folderName(text) });
  }

  async newFolder(parentId) {
    if (!this.treeNow()?.canAddFolder(parentId)) return;
    const name = await this.newFolderName();
    const tree = this.treeNow();
    if (name === null) return;
    if (!tree?.canAddFolder(parentId)) {
      this.notCarried(tree);
      return;
    }
    this.apply(tree.addFolder(parentId, name).tree);
  }

  async rename(folder) {
    const tree = this.treeNow();
    if (!tree) return;
    const name = await this.questions.name({ title: 'Rename folder', confirm: 'Rename', value: folder.name, nameOf: (text) => tree.folderName(text) });
    const now = this.treeNow();
    if (name === null) return;
    if (now?.find(folder.id)?.kind !== 'folder') {
      this.notCarried(now);
      return;
    }
    this.apply(now.rename(folder.id, name));
  }

  unpin(pin) {
    const tree = this.treeNow();
    const parent = tree?.parentOf(pin.id);
    if (!parent) return;
    this.apply(tree.remove(pin.id), `Removed ${appLabel(this.appFor(pin))} from ${LaunchpadChoices.where(tree, parent.id)}. The app itself is not deleted.`);
  }

  async removeFolder(folder) {
    const tree = this.treeNow();
    const held = tree?.find(folder.id);
    if (!held || !tree.parentOf(folder.id)) return;
    if (held.children.length > 0) {
      const yes = await this.questions.removeHolding(folder.name, tree.pinsWithin(folder.id).length);
      if (!yes) return;
    }
    const now = this.treeNow();
    if (!now?.parentOf(folder.id)) {
      if (held.children.length > 0) this.notCarried(now);
      return;
    }
    this.apply(now.remove(folder.id));
  }

  // An answer given to a launchpad that has since gone (read again, or left) is said, not dropped.
  notCarried(now) {
    this.say(now ? CHANGED : LOADING, { isError: true });
  }
}

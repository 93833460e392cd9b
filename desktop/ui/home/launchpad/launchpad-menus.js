// The entries of every menu on the launchpad, so a "…", a right-click and the folder tree offer
// the same choices.
import { appLabel } from '../../app-tabs/app-tab.js';

export class LaunchpadMenus {
  constructor({ onOpenFolder, onNewFolder, onRename, onRemoveFolder, onMove, onUnpin, onPin, atRoot }) {
    Object.assign(this, { onOpenFolder, onNewFolder, onRename, onRemoveFolder, onMove, onUnpin, onPin, atRoot });
  }

  folder(folder, { root = false } = {}) {
    const entries = [
      { iconId: 'icon-folder', label: 'Open', act: () => this.onOpenFolder(folder.id) },
      { iconId: 'icon-folder-plus', label: 'New folder…', act: () => this.onNewFolder(folder.id) },
    ];
    if (root) return entries;
    return [
      ...entries,
      { iconId: 'icon-pencil', label: 'Rename…', act: () => this.onRename(folder) },
      { iconId: 'icon-folder-input', label: 'Move to…', act: () => this.onMove(folder) },
      { iconId: 'icon-trash', label: 'Delete', act: () => this.onRemoveFolder(folder) },
    ];
  }

  pin(pin) {
    const where = this.atRoot(pin) ? 'launchpad' : 'folder';
    return [
      { key: 'move', label: 'Move to…', item: 'Move to…', text: 'Move to…', iconId: 'icon-folder-input', title: 'Move to another folder', act: () => this.onMove(pin) },
      { key: 'unpin', label: `Remove from ${where}`, item: `Remove from ${where}`, text: `Remove from ${where}`, iconId: 'icon-trash', title: `Remove from this ${where}`, act: () => this.onUnpin(pin) },
    ];
  }

  app(app) {
    return [{ key: 'pin', label: 'Add to launchpad…', item: 'Add to launchpad…', text: 'Add to launchpad', iconId: 'icon-pin', title: `Add ${appLabel(app)} to your launchpad`, act: () => this.onPin(app) }];
  }

  page(folderId) {
    return [{ iconId: 'icon-folder-plus', label: 'New folder…', act: () => this.onNewFolder(folderId) }];
  }
}

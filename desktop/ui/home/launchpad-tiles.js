// An entry of the folder showing as a tile: a folder with the pictures of what it holds, an app's
// card, or a quieter tile for a pin that cannot be opened.
import { appLabel } from '../app-tabs/app-tab.js';
import { icon, onActivate } from '../common/dom.js';
import { entryHandles, entryMenu } from './entry-handles.js';
import { LaunchpadResolution } from './launchpad/launchpad-resolution.js';

const SHOWN = 6;

export function appCount(n) {
  if (n === 0) return 'No apps';
  return n === 1 ? '1 app' : `${n} apps`;
}

export function entryName(text) {
  const name = document.createElement('span');
  name.className = 'entry-name';
  name.textContent = text;
  return name;
}

export class LaunchpadTiles {
  static SHOWN = SHOWN;

  // `cardFor(offers)` answers the card builder of an available app offering `offers`.
  constructor({ thumbnails, cardFor, actionMenu, onOpenFolder, drag }) {
    Object.assign(this, { thumbnails, cardFor, actionMenu, onOpenFolder, drag });
  }

  build(entry, { ordered = true } = {}) {
    let element;
    if (entry.kind === 'folder') element = this.folderTile(entry);
    else if (entry.state === 'available') element = this.cardFor(entry.offers ?? []).build(entry.app);
    else element = this.absentTile(entry);
    return entryHandles(this.drag, element, entry, { axis: 'x', ordered });
  }

  folderTile(entry) {
    const name = entry.folder.name;
    const tile = document.createElement('div');
    tile.className = 'launchpad-folder';
    tile.setAttribute('role', 'button');
    tile.tabIndex = 0;
    tile.setAttribute('aria-label', `Open folder ${name}`);
    onActivate(tile, () => this.onOpenFolder(entry.id));
    const pictures = document.createElement('div');
    pictures.className = 'launchpad-folder-pictures';
    if (entry.apps.length === 0) {
      pictures.classList.add('launchpad-folder-none');
      pictures.textContent = 'No apps';
    } else {
      for (const app of entry.apps.slice(0, SHOWN)) {
        const box = document.createElement('div');
        this.thumbnails.into(box, app);
        pictures.append(box);
      }
      if (entry.apps.length > SHOWN) {
        const more = document.createElement('div');
        more.className = 'launchpad-folder-more';
        more.textContent = `+${entry.apps.length - SHOWN}`;
        pictures.append(more);
      }
    }
    const body = document.createElement('div');
    body.className = 'launchpad-folder-body';
    const words = document.createElement('div');
    words.className = 'launchpad-folder-words';
    const count = document.createElement('span');
    count.className = 'launchpad-note';
    count.textContent = appCount(entry.count ?? 0);
    words.append(entryName(name), count);
    body.append(icon('icon-folder', 'launchpad-folder-icon'), words);
    const menu = entryMenu(this.actionMenu, `Actions for folder ${name}`, entry, tile);
    if (menu) body.append(menu);
    tile.append(pictures, body);
    return tile;
  }

  absentTile(entry) {
    const tile = document.createElement('div');
    tile.className = `app-card launchpad-absent launchpad-${entry.state}`;
    tile.title = appLabel(entry.app);
    const box = document.createElement('div');
    this.thumbnails.into(box, entry.app);
    const picture = document.createElement('div');
    picture.className = 'app-card-picture';
    picture.append(box);
    const body = document.createElement('div');
    body.className = 'app-card-body launchpad-absent-body';
    const said = document.createElement('span');
    said.className = 'launchpad-note';
    said.textContent = LaunchpadResolution.said(entry);
    const words = document.createElement('div');
    words.className = 'launchpad-folder-words';
    words.append(entryName(entry.app.project), said);
    body.append(words);
    const menu = entryMenu(this.actionMenu, `Actions for ${appLabel(entry.app)}`, entry, tile);
    if (menu) body.append(menu);
    tile.append(picture, body);
    return tile;
  }
}

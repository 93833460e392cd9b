// An entry of the folder showing as a row of the list: a folder, an app's row, or a quieter row
// for a pin that cannot be opened.
import { appLabel } from '../app-tabs/app-tab.js';
import { icon, onActivate } from '../common/dom.js';
import { EmptyValue } from '../components/empty-value.js';
import { ResourceBadge } from '../components/resource-badge.js';
import { AppColumns } from './apps/app-columns.js';
import { entryHandles, entryMenu } from './entry-handles.js';
import { LaunchpadResolution } from './launchpad/launchpad-resolution.js';
import { appCount, entryName } from './launchpad-tiles.js';

function nameCell(lead, name, note) {
  const cell = document.createElement('div');
  cell.className = 'app-row-name';
  const words = document.createElement('div');
  words.className = 'launchpad-folder-words';
  const said = document.createElement('span');
  said.className = 'launchpad-note';
  said.textContent = note;
  words.append(entryName(name), said);
  cell.append(lead, words);
  return cell;
}

export class LaunchpadRows {
  constructor({ thumbnails, rowFor, actionMenu, onOpenFolder, drag }) {
    Object.assign(this, { thumbnails, rowFor, actionMenu, onOpenFolder, drag });
  }

  build(entry, { ordered = true } = {}) {
    let element;
    if (entry.kind === 'folder') element = this.folderRow(entry);
    else if (entry.state === 'available') element = this.rowFor(entry.offers ?? []).build(entry.app);
    else element = this.absentRow(entry);
    return entryHandles(this.drag, element, entry, { axis: 'y', ordered });
  }

  folderRow(entry) {
    const name = entry.folder.name;
    const row = document.createElement('tr');
    row.className = 'app-row launchpad-folder-row';
    row.tabIndex = 0;
    row.setAttribute('aria-label', `Open folder ${name}`);
    onActivate(row, () => this.onOpenFolder(entry.id));
    const lead = icon('icon-folder', 'app-row-icon');
    row.append(
      ...AppColumns.cells({
        name: nameCell(lead, name, appCount(entry.count ?? 0)),
        owner: new EmptyValue().element,
        created: new EmptyValue().element,
        actions: entryMenu(this.actionMenu, `Actions for folder ${name}`, entry, row),
      }),
    );
    return row;
  }

  absentRow(entry) {
    const row = document.createElement('tr');
    row.className = `app-row unreadable launchpad-absent launchpad-${entry.state}`;
    row.title = appLabel(entry.app);
    const box = document.createElement('div');
    box.className = 'app-row-picture';
    this.thumbnails.into(box, entry.app);
    const owner = entry.app.owner_role?.name ? ResourceBadge.role(entry.app.owner_role).element : new EmptyValue().element;
    row.append(
      ...AppColumns.cells({
        name: nameCell(box, entry.app.project, LaunchpadResolution.said(entry)),
        owner,
        created: new EmptyValue().element,
        actions: entryMenu(this.actionMenu, `Actions for ${appLabel(entry.app)}`, entry, row),
      }),
    );
    return row;
  }
}

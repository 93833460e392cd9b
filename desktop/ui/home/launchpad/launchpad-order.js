// The order a folder's contents are shown in: the reader's own arrangement, or a column. A third
// press on a column gives the arrangement back, as a sort with no way out would take it away.
import { SortOrder } from '../../common/sort-order.js';
import { AppColumns } from '../apps/app-columns.js';

export class LaunchpadOrder extends SortOrder {
  get arranged() {
    return this.column == null;
  }

  clicked(column) {
    if (column === this.column && this.descending) return new LaunchpadOrder(null, false);
    return super.clicked(column);
  }

  // Folders are places, looked for at the top, so they come first by name whatever the column.
  sorted(entries) {
    if (this.arranged) return [...entries];
    const sign = this.descending ? -1 : 1;
    const folders = entries.filter((e) => e.kind === 'folder');
    const apps = entries.filter((e) => e.kind !== 'folder');
    folders.sort((a, b) => sign * SortOrder.compare(a.folder.name, b.folder.name));
    apps.sort((a, b) => sign * SortOrder.compare(AppColumns.compare(a.app, this.column), AppColumns.compare(b.app, this.column)));
    return [...folders, ...apps];
  }
}

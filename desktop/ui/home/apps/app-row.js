// An available app as a row of the list: picture and title, owner, creator, and its menu.
import { EmptyValue } from '../../components/empty-value.js';
import { ResourceBadge } from '../../components/resource-badge.js';
import { AppColumns } from './app-columns.js';
import { creatorBadge } from './app-card.js';
import { AppStatus } from './app-status.js';

export class AppRow {
  constructor({ actions, thumbnails, title }) {
    Object.assign(this, { actions, thumbnails, title });
  }

  build(app) {
    const row = document.createElement('tr');
    row.className = 'app-row';
    if (!AppStatus.of(app).readable) row.classList.add('unreadable');
    this.actions.opens(row, app);
    const name = document.createElement('div');
    name.className = 'app-row-name';
    const box = document.createElement('div');
    box.className = 'app-row-picture';
    this.thumbnails.into(box, app);
    name.append(box, this.title.build(app));
    row.append(
      ...AppColumns.cells({
        name,
        owner: app.owner_role?.name ? ResourceBadge.role(app.owner_role).element : new EmptyValue().element,
        created: creatorBadge(app) ?? new EmptyValue().element,
        actions: this.actions.menuButton(app, row),
      }),
    );
    return row;
  }
}

// An available app as a tile: its picture with buttons over it, then its title and who made it.
import { Person } from '../../common/person.js';
import { ResourceBadge } from '../../components/resource-badge.js';
import { AppStatus } from './app-status.js';

export function creatorBadge(app) {
  const who = Person.label(app.created_by);
  if (who === null) return null;
  const badge = ResourceBadge.user(who);
  badge.element.title = `Created by ${app.created_by.you ? 'you' : who}`;
  return badge.element;
}

export class AppCard {
  constructor({ actions, thumbnails, title }) {
    Object.assign(this, { actions, thumbnails, title });
  }

  build(app) {
    const card = document.createElement('div');
    card.className = 'app-card';
    if (!AppStatus.of(app).readable) card.classList.add('unreadable');
    this.actions.opens(card, app);
    const picture = document.createElement('div');
    picture.className = 'app-card-picture';
    const box = document.createElement('div');
    this.thumbnails.into(box, app);
    const overlay = document.createElement('div');
    overlay.className = 'app-card-overlay';
    overlay.append(
      ...[
        this.actions.viewIconButton(app, 'app-card-button'),
        this.actions.detailsIconButton(app, 'app-card-button'),
        this.actions.overlayMenuButton(app, 'app-card-button', card),
      ].filter(Boolean),
    );
    picture.append(box, overlay);
    const body = document.createElement('div');
    body.className = 'app-card-body';
    body.append(this.title.build(app));
    const made = creatorBadge(app);
    if (made) body.append(made);
    card.append(picture, body);
    return card;
  }
}

// Opening an app by click or key, the actions it offers, its git mark and its status badge. Which
// actions an app offers is decided here once; a card draws them as buttons, a row as a menu.
import { appLabel } from '../../app-tabs/app-tab.js';
import { icon, onActivate } from '../../common/dom.js';
import { StatusBadge } from '../../components/status-badge.js';
import { AppStatus } from './app-status.js';

function iconButton(className, label, iconId, act) {
  const b = document.createElement('button');
  b.type = 'button';
  b.className = `ghost icon-button ${className}`;
  b.title = label;
  b.setAttribute('aria-label', label);
  b.append(icon(iconId));
  b.addEventListener('click', (event) => {
    event.stopPropagation();
    act(b);
  });
  return b;
}

export class AppActions {
  constructor({ onOpen, onDetails, actionMenu, offers = () => [] }) {
    Object.assign(this, { onOpen, onDetails, actionMenu, offers });
  }

  all(app) {
    const label = appLabel(app);
    const details = { key: 'details', text: 'Details', item: 'Details', label: 'Details', iconId: 'icon-info', title: `Details of ${label}`, act: (anchor) => this.onDetails(app, anchor) };
    return [details, ...(this.offers(app) ?? [])];
  }

  static items(offers) {
    return offers.map((o) => ({ label: o.item ?? o.label, iconId: o.iconId, title: o.title, act: o.act }));
  }

  opens(element, app) {
    const label = appLabel(app);
    element.title = label;
    this.actionMenu.onContext(element, `Actions for ${label}`, () => AppActions.items(this.all(app)));
    if (!AppStatus.of(app).readable) return;
    element.tabIndex = 0;
    element.setAttribute('role', 'button');
    element.setAttribute('aria-label', `Open ${label}`);
    onActivate(element, () => this.onOpen(app.project, app.name, null, app));
  }

  statusBadge(app) {
    const status = AppStatus.of(app);
    if (status.said !== 'badge') return null;
    return new StatusBadge({ label: status.label, tone: status.tone, busy: status.busy, title: status.description }).element;
  }

  gitMark(app) {
    const mark = AppStatus.gitMark(app);
    if (!mark) return null;
    const b = iconButton(`git-mark git-mark-${mark.tone}`, `${mark.says}. Show more about ${appLabel(app)}`, 'icon-git-branch', (anchor) => this.onDetails(app, anchor, 'details'));
    b.title = mark.says;
    if (mark.busy) {
      const s = document.createElement('span');
      s.className = 'spinner git-mark-spinner';
      b.append(s);
    }
    return b;
  }

  viewIconButton(app, className) {
    const label = appLabel(app);
    if (!AppStatus.of(app).readable) {
      const b = iconButton(className, `${label} cannot be opened`, 'icon-eye-off', () => {});
      b.disabled = true;
      return b;
    }
    return iconButton(className, `View ${label}`, 'icon-eye', () => this.onOpen(app.project, app.name, null, app));
  }

  detailsIconButton(app, className) {
    const details = this.all(app).find((o) => o.key === 'details');
    return details ? iconButton(className, details.title, details.iconId, (b) => details.act(b)) : null;
  }

  overlayMenuButton(app, className, owner) {
    if (this.all(app).length <= 1) return null;
    const b = this.menuButton(app, owner);
    b?.classList.add(className);
    return b;
  }

  menuButton(app, owner) {
    const offers = this.all(app);
    if (offers.length === 0) return null;
    return this.actionMenu.trigger(`Actions for ${appLabel(app)}`, () => AppActions.items(this.all(app)), { owner });
  }
}

// The Software update dialog's whole body: the app, what the state offers and the one action.
// A click aimed at a label that changed a moment ago is ignored, and a key meant for the old
// action never falls on the new one.
export const ACTION_SETTLE_MS = 600;

function part(tag, className, hidden = true) {
  const node = document.createElement(tag);
  node.className = className;
  node.hidden = hidden;
  return node;
}

export class UpdatePanel {
  constructor({ onAction, onLater, clock = globalThis }) {
    this.clock = clock;
    this.offer = null;
    this.kind = null;
    this.kindChangedAt = -Infinity;
    this.element = part('div', 'update-panel', false);
    this.element.tabIndex = -1;

    const app = part('div', 'update-panel-app', false);
    const logo = document.createElement('img');
    logo.className = 'update-panel-logo';
    logo.src = 'logo.svg';
    logo.alt = 'Brevora';
    this.version = part('p', 'update-panel-version muted');
    app.append(logo, this.version);

    this.headline = part('p', 'update-panel-headline');
    this.spinner = part('span', 'spinner update-panel-spinner');
    this.spinner.setAttribute('aria-hidden', 'true');
    this.headlineText = part('span', 'update-panel-headline-text', false);
    this.headline.append(this.spinner, this.headlineText);

    this.detail = part('p', 'update-panel-detail muted');

    this.progress = part('div', 'update-panel-progress');
    this.progress.setAttribute('role', 'progressbar');
    this.progress.setAttribute('aria-label', 'Download progress');
    this.bar = part('div', 'update-panel-bar', false);
    this.progress.append(this.bar);

    this.buttons = part('div', 'update-panel-buttons');
    this.action = part('button', 'toolbar-button update-panel-action');
    this.action.type = 'button';
    this.later = part('button', 'toolbar-button ghost update-panel-later');
    this.later.type = 'button';
    this.later.textContent = 'Later';
    this.buttons.append(this.action, this.later);

    this.action.addEventListener('click', () => {
      const action = this.offer?.action;
      if (!action || action.disabled) return;
      if (this.now() - this.kindChangedAt < ACTION_SETTLE_MS) return;
      onAction(action.kind);
    });
    this.later.addEventListener('click', () => onLater());
    this.element.append(app, this.headline, this.detail, this.progress, this.buttons);
  }

  now() {
    return this.clock.performance?.now?.() ?? Date.now();
  }

  show(offer) {
    const holder = document.activeElement;
    const kind = offer.action?.kind ?? null;
    const kindChanged = kind !== this.kind;
    if (kindChanged) {
      this.kind = kind;
      this.kindChangedAt = this.now();
    }
    this.offer = offer;

    this.version.hidden = offer.version == null;
    this.version.textContent = offer.version ?? '';
    this.headline.hidden = offer.headline == null;
    this.headlineText.textContent = offer.headline ?? '';
    this.spinner.hidden = !offer.busy;
    this.showDetail(offer);
    this.showProgress(offer.progress);

    this.action.hidden = !offer.action;
    this.action.textContent = offer.action?.label ?? '';
    this.action.disabled = Boolean(offer.action?.disabled);
    this.later.hidden = !offer.later;
    this.buttons.hidden = this.action.hidden && this.later.hidden;

    if ((holder === this.action && kindChanged) || (holder === this.later && this.later.hidden)) this.element.focus();
  }

  // While a check runs, the old line keeps its room with its words invisible, so nothing below moves.
  showDetail(offer) {
    const holding = offer.detail == null && offer.action?.disabled && !this.detail.hidden;
    if (holding) {
      this.detail.classList.add('update-panel-detail-held');
      return;
    }
    this.detail.classList.remove('update-panel-detail-held');
    this.detail.hidden = offer.detail == null;
    this.detail.textContent = offer.detail ?? '';
  }

  showProgress(progress) {
    this.progress.hidden = !progress;
    this.progress.classList.remove('update-panel-progress-unknown');
    for (const a of ['aria-valuenow', 'aria-valuemax', 'aria-valuemin']) this.progress.removeAttribute(a);
    this.bar.style.width = '0%';
    if (!progress) return;
    const total = Number(progress.total);
    const received = Math.max(0, Number(progress.received) || 0);
    if (progress.total != null && total > 0) {
      this.progress.setAttribute('aria-valuemin', '0');
      this.progress.setAttribute('aria-valuenow', String(received));
      this.progress.setAttribute('aria-valuemax', String(total));
      this.bar.style.width = `${Math.min(100, (received / total) * 100)}%`;
    } else if (received > 0) {
      this.progress.classList.add('update-panel-progress-unknown');
      this.bar.style.width = '';
    }
  }
}

// The Software update dialog: always the offer of the latest state. Closing it stops nothing; a
// download carries on and opening again shows where it got to.
import { UpdateOffer } from './update-offer.js';
import { UpdatePanel } from './update-panel.js';

export class UpdatesDialog {
  constructor({ status, modal, appTabs, formatTime, clock = globalThis }) {
    Object.assign(this, { status, modal, appTabs, formatTime });
    this.panel = new UpdatePanel({ onAction: (kind) => this.act(kind), onLater: () => this.modal.close(), clock });
    this.modal.says('Software update');
    this.modal.show(this.panel.element);
    status.onChange(() => this.draw());
    this.draw();
  }

  draw() {
    const { state, running } = this.status.latest;
    this.panel.show(UpdateOffer.of(state, { running, openApps: this.appTabs().length, formatTime: this.formatTime }));
  }

  // The keyboard starts on the close button: opening checks, so the action it could start on may
  // be gone a moment later.
  open() {
    this.draw();
    if (!this.modal.isOpen) this.modal.open();
    return this.status.check();
  }

  act(kind) {
    if (kind === 'check' || kind === 'retry') return this.status.check();
    if (kind === 'download') return this.status.download();
    if (kind === 'install') return this.status.install();
    return null;
  }
}

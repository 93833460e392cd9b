// Where the Logs view shows: a tab of the shell once it is up, else on its own over the boot or
// connect screen (the log explains why connecting failed; a tab in a hidden shell explains
// nothing). One view at a time, since it names its elements by id.
export class LogsHost {
  constructor({ document: doc = globalThis.document, tabs, tabKey = 'logs', panel, mount, back, shellUp, create }) {
    Object.assign(this, { doc, tabs, tabKey, panel, mount, shellUp, create });
    this.tab = null;
    this.standalone = false;
    back.addEventListener('click', () => this.dismiss());
  }

  open() {
    if (this.shellUp()) this.inStrip();
    else this.alone();
  }

  dismiss() {
    this.panel.hidden = true;
    if (this.tab && this.standalone) {
      this.tab.close();
      this.tab.element.remove();
      this.tab = null;
      this.standalone = false;
    }
  }

  inStrip() {
    this.dismiss();
    if (!this.tab) {
      this.tab = this.create({ visible: () => this.tabs.activeKey === this.tabKey && !this.doc.hidden });
      this.standalone = false;
    }
    const tab = this.tab;
    this.tabs.show({
      key: this.tabKey,
      label: 'Logs',
      build: () => tab.element,
      refresh: () => tab.refresh({ reported: true }),
      release: () => {
        tab.close();
        if (this.tab === tab) this.tab = null;
      },
    });
    tab.open();
  }

  alone() {
    if (!this.tab) {
      this.tab = this.create({ visible: () => !this.panel.hidden && !this.doc.hidden });
      this.standalone = true;
      this.tab.element.classList.add('active');
      this.mount.append(this.tab.element);
    }
    this.panel.hidden = false;
    this.tab.open();
  }
}

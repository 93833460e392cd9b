// An app's detail page, beside Home rather than over it: what the project says about itself under
// "Details" (with the branches it can be opened on) and its description under "About". One panel
// serves the page; a slow read that lands after the panel moved on is dropped.
import { Person } from '../../common/person.js';
import { Problem } from '../../common/problem.js';
import { spinner } from '../../common/dom.js';
import { Alert } from '../../components/alert.js';
import { Chip } from '../../components/chip.js';
import { DetailList } from '../../components/detail-list.js';
import { DetailSection } from '../../components/detail-section.js';
import { ResourceBadge } from '../../components/resource-badge.js';
import { SidePanel } from '../../components/side-panel.js';
import { StatusBadge } from '../../components/status-badge.js';
import { renderMarkdown } from '../../components/markdown.js';
import { StoredSize } from '../../common/stored-size.js';
import { AppFacts } from './app-facts.js';
import { AppStatus } from './app-status.js';

const muted = (text) => {
  const s = document.createElement('span');
  s.className = 'muted';
  s.textContent = text;
  return s;
};

export class AppDetails {
  static create({ storage, readme, branches, thumbnails, onOpen }) {
    const width = new StoredSize({ storage, key: 'brevora-details-width', fallback: 420, min: 320, max: 760 });
    return new AppDetails({ width, readme, branches, thumbnails, onOpen });
  }

  constructor({ width, readme, branches, thumbnails, onOpen }) {
    Object.assign(this, { readme, branches, thumbnails, onOpen });
    this.app = null;
    this.tab = 'details';
    this.counter = 0;
    this.panel = new SidePanel({
      id: 'app-details',
      title: 'Details',
      width,
      tabs: [
        { key: 'details', label: 'Details' },
        { key: 'about', label: 'About' },
      ],
      onTab: (key) => this.showTab(key),
      onClose: () => this.closed(),
    });
  }

  get element() {
    return this.panel.element;
  }

  open(app, { opener = document.activeElement, tab = null } = {}) {
    this.app = app;
    const mark = document.createElement('span');
    mark.className = 'app-details-picture';
    this.thumbnails.into(mark, app);
    this.panel.says(app.project, { mark });
    const keys = app.has_readme ? ['details', 'about'] : ['details'];
    this.panel.offers(keys);
    this.panel.open({ opener });
    this.showTab(keys.includes(tab ?? this.tab) ? tab ?? this.tab : 'details');
  }

  showTab(key) {
    if (!this.app) return;
    this.counter += 1;
    if (this.app.has_readme || key === 'details') this.tab = key;
    this.panel.showing(key);
    this.panel.show(key === 'about' ? this.aboutPage(this.app, this.counter) : this.detailsPage(this.app, this.counter));
  }

  close() {
    this.panel.close();
  }

  closed() {
    this.counter += 1;
  }

  factValue(fact) {
    if (fact.kind === 'status') {
      const s = AppStatus.of(fact.value);
      return new StatusBadge({ label: s.label, tone: s.tone, busy: s.busy, title: s.description }).element;
    }
    if (fact.kind === 'owner') return ResourceBadge.role(fact.value).element;
    if (fact.kind === 'user') return ResourceBadge.user(fact.value).element;
    const text = document.createElement('span');
    text.className = fact.kind === 'problem' ? 'app-details-problem' : 'app-details-text';
    text.textContent = String(fact.value);
    return text;
  }

  detailsPage(app, asked) {
    const page = document.createElement('div');
    page.className = 'app-details-page';
    const list = new DetailList();
    for (const fact of AppFacts.of(app)) list.add({ label: fact.label, value: this.factValue(fact) });
    page.append(list.element);
    if (!app.git_enabled || app.error != null) return page;
    const git = new DetailSection({ title: 'Git', description: 'The branches this app can be opened on.' });
    const branchList = new DetailList();
    const standing = typeof app.default_branch === 'string' ? app.default_branch : null;
    branchList.add({
      label: 'Default branch',
      info: 'The version everyone opening this app sees. Work done on another branch shows up here once it has been merged.',
      value: standing ? this.branchChip(app, { name: standing, belongsTo: undefined }) : muted('Not named'),
    });
    const others = document.createElement('div');
    others.className = 'app-details-branches';
    others.append(spinner({ large: false }));
    branchList.add({ label: 'Other branches', info: 'A branch is someone\'s own copy of this app, usually still being worked on. What it shows may be unfinished.', value: others });
    git.append(branchList.element);
    page.append(git.element);
    this.branches.of(app.project).then(
      (branches) => {
        if (asked !== this.counter) return;
        const shown = branches.filter((b) => b.name !== standing);
        others.replaceChildren(...(shown.length === 0 ? [muted('None')] : shown.map((b) => this.branchChip(app, b))));
      },
      (failure) => {
        if (asked !== this.counter) return;
        others.replaceChildren(new Alert({ tone: 'error' }).says(Problem.saying(failure, 'The branches could not be listed.')));
      },
    );
    return page;
  }

  branchChip(app, branch) {
    const opens = `Open ${app.project} on ${branch.name}`;
    const held = branch.belongsTo !== undefined && branch.belongsTo !== null;
    const title = held ? `This branch ${Person.belongs(branch.belongsTo)}. ${opens}` : opens;
    const chip = new Chip({
      mark: 'icon-git-branch',
      label: branch.name,
      then: 'icon-eye',
      note: held ? 'icon-info' : null,
      title,
      name: held ? `${branch.name} — ${title}` : null,
      literal: true,
      onAct: async () => {
        if (await this.onOpen(app.project, app.name, branch.name, app)) this.panel.close({ refocus: false });
      },
    });
    return chip.element;
  }

  aboutPage(app, asked) {
    const page = document.createElement('div');
    page.className = 'app-details-page app-details-about';
    const waiting = document.createElement('div');
    waiting.className = 'app-details-waiting';
    waiting.append(spinner());
    page.append(waiting);
    this.readme.of(app).then(
      (text) => {
        if (asked !== this.counter) return;
        if (text === null) {
          page.replaceChildren(muted('No description available for this app.'));
          return;
        }
        const body = document.createElement('div');
        body.className = 'md md-compact';
        body.append(renderMarkdown(text));
        page.replaceChildren(body);
      },
      (failure) => {
        if (asked !== this.counter) return;
        page.replaceChildren(new Alert({ tone: 'error' }).says(Problem.saying(failure, 'The description could not be read.')));
      },
    );
    return page;
  }
}

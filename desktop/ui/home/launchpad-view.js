// The page of Home that shows one folder: the trail to it as the page's title, then what it holds
// as tiles or as a list, or a line saying why it holds nothing, an alert, or the loading line. It
// shows what it is told; what a press means belongs to its owner.
import { spinner } from '../common/dom.js';
import { ActionMenu } from '../components/action-menu.js';
import { Alert } from '../components/alert.js';
import { EmptyState } from '../components/empty-state.js';
import { ListTable } from '../components/list-table.js';
import { AppColumns } from './apps/app-columns.js';
import { LaunchpadRows } from './launchpad-rows.js';
import { LaunchpadTiles } from './launchpad-tiles.js';

const LAYOUTS = Object.freeze([
  { value: 'tiles', label: 'Tiles', iconId: 'icon-layout-grid' },
  { value: 'list', label: 'List', iconId: 'icon-list' },
]);
const SIZES = Object.freeze([
  { value: 'small', label: 'Small' },
  { value: 'medium', label: 'Medium' },
  { value: 'large', label: 'Large' },
]);

const EMPTY = {
  narrowed: { iconId: 'icon-search', title: 'No matches', text: 'Nothing here matches what you are looking for.' },
  marketplace: { iconId: 'icon-app-window', title: 'No apps yet', text: 'Build one with the brevora create-app skill.' },
  folder: { iconId: 'icon-folder-open', title: 'This folder is empty', text: 'Drag apps into it to keep the ones you use together.' },
  root: { iconId: 'icon-layout-grid', title: 'Your launchpad is empty', text: 'Pin the apps you use, and arrange them in folders of your own.', acting: true },
};

function controlsOf(entry) {
  return [entry, ...entry.querySelectorAll('button, [tabindex]')];
}

export class LaunchpadView {
  static LAYOUTS = LAYOUTS;
  static SIZES = SIZES;
  static SIZE = 'medium';

  constructor({ mount, titleMount, layout, size, thumbnails, drag, cardFor, rowFor, onOpenFolder, folderOffers, folderNow, onBrowse, onRetry, onSort }) {
    Object.assign(this, { mount, titleMount, layout, size, drag });
    this.actionMenu = new ActionMenu({ name: 'home-menu' });
    const parts = { thumbnails, actionMenu: this.actionMenu, onOpenFolder, drag };
    this.tiles = new LaunchpadTiles({ ...parts, cardFor: (offers) => cardFor(offers, this.actionMenu) });
    this.rows = new LaunchpadRows({ ...parts, rowFor: (offers) => rowFor(offers, this.actionMenu) });
    this.onOpenFolder = onOpenFolder;

    mount.classList.add('launchpad-main');
    mount.dataset.size = size.value;
    this.actionMenu.onContext(mount, 'Actions for this folder', () => (folderOffers() ?? []).map((o) => ({ label: o.label, iconId: o.iconId, act: o.act })));
    drag?.into(mount, () => folderNow());

    this.alert = new Alert({ tone: 'error', title: "Couldn't show these apps", action: { label: 'Retry', act: () => onRetry() } });
    this.alert.element.id = 'launchpad-error';
    this.alert.element.classList.add('launchpad-error');
    this.loadingLine = document.createElement('div');
    this.loadingLine.className = 'launchpad-loading';
    this.loadingLine.setAttribute('role', 'status');
    this.loadingLine.append(spinner({ large: false }), 'Loading your launchpad…');
    this.grid = document.createElement('div');
    this.grid.id = 'launchpad-tiles';
    this.grid.className = 'launchpad-grid';
    this.list = document.createElement('div');
    this.list.id = 'app-list';
    this.table = new ListTable({ columns: AppColumns.headings, onSort: (column) => onSort(column), className: 'launchpad-list' });
    this.table.rows.id = 'app-list-rows';
    this.list.append(this.table.element);
    this.empty = new EmptyState({ action: { label: 'Browse all apps', act: () => onBrowse() } });
    this.empty.title.id = 'launchpad-empty';
    mount.replaceChildren(this.alert.element, this.loadingLine, this.grid, this.list, this.empty.element);
    this.hideAll();
  }

  get isLoading() {
    return !this.loadingLine.hidden;
  }

  hideAll() {
    for (const part of [this.alert.element, this.loadingLine, this.grid, this.list, this.empty.element]) part.hidden = true;
  }

  chooseLayout(value) {
    this.layout.choose(value);
  }

  chooseSize(value) {
    this.size.choose(value);
    this.mount.dataset.size = this.size.value;
  }

  show({ trail, entries, count, order, arranged, filtered, root, problem = null, awaiting = false }) {
    const held = this.heldControl();
    this.actionMenu.close();
    this.hideAll();
    if (problem) {
      this.alert.says(problem);
      this.alert.element.hidden = false;
    }
    this.drawTrail(trail, root, awaiting ? null : count);
    this.table.markSorted(order.arranged ? null : order);
    const ordered = order.arranged && !filtered;
    const tiles = this.layout.value === 'tiles';
    this.grid.replaceChildren(...(tiles ? entries.map((e) => this.tiles.build(e, { ordered })) : []));
    this.table.rows.replaceChildren(...(tiles ? [] : entries.map((e) => this.rows.build(e, { ordered }))));
    this.grid.hidden = !tiles || entries.length === 0;
    this.list.hidden = tiles || entries.length === 0;
    if (entries.length === 0 && !problem && !awaiting) {
      const atRoot = trail.length === 1 && trail[0].isRoot;
      const said = filtered ? EMPTY.narrowed : !arranged ? EMPTY.marketplace : atRoot ? EMPTY.root : EMPTY.folder;
      this.empty.says({ ...said, acting: Boolean(said.acting) });
      this.empty.element.hidden = false;
    }
    this.giveBack(held);
  }

  // A redraw builds every entry anew: the keyboard is noted as the entry and the place of its
  // control there, and put back on the same place of the new entry.
  heldControl() {
    const active = document.activeElement;
    const entry = active && this.mount.contains(active) ? active.closest('[data-id]') : null;
    return entry ? { id: entry.dataset.id, at: controlsOf(entry).indexOf(active) } : null;
  }

  giveBack(held) {
    if (!held || this.mount.contains(document.activeElement)) return;
    const entry = [...this.mount.querySelectorAll('[data-id]')].find((e) => e.dataset.id === held.id);
    if (entry) controlsOf(entry)[held.at]?.focus({ preventScroll: true });
  }

  drawTrail(trail, root, count) {
    const nodes = [];
    trail.forEach((crumb, i) => {
      if (i > 0) {
        const sep = document.createElement('span');
        sep.className = 'launchpad-crumb-separator';
        sep.setAttribute('aria-hidden', 'true');
        sep.textContent = '/';
        nodes.push(sep);
      }
      const b = document.createElement('button');
      b.type = 'button';
      b.className = 'launchpad-crumb';
      b.textContent = crumb.name;
      if (crumb.isRoot && root?.note) b.title = `${root.label} · ${root.note}`;
      else b.title = crumb.name;
      if (i === trail.length - 1) {
        b.setAttribute('aria-current', 'page');
        b.disabled = true;
      } else {
        b.addEventListener('click', () => this.onOpenFolder(crumb.id));
      }
      this.drag?.into(b, crumb.id);
      nodes.push(b);
    });
    if (count != null) {
      const c = document.createElement('span');
      c.className = 'page-title-count';
      c.textContent = ` (${count})`;
      nodes.push(c);
    }
    this.titleMount.replaceChildren(...nodes);
  }

  fail(message) {
    this.actionMenu.close();
    this.hideAll();
    this.titleMount.replaceChildren();
    this.alert.says(message);
    this.alert.element.hidden = false;
  }

  loading() {
    this.actionMenu.close();
    this.hideAll();
    this.titleMount.replaceChildren();
    this.grid.replaceChildren();
    this.table.rows.replaceChildren();
    this.loadingLine.hidden = false;
  }
}

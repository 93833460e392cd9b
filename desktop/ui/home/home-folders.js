// The panel on Home's left: the search's place, the tree of folders with a "…" on each, and an
// edge that resizes it. Hidden, it hands the search to the toolbar, which narrows "All apps" too.
import { icon } from '../common/dom.js';
import { ResizeEdge } from '../components/resize-edge.js';
import { FolderTree } from './folder-tree.js';

export class HomeFolders {
  constructor({ mount, toggleMount, filter, filterAway, width, actionMenu, offersFor, onSelect, onToggle, onReveal, drag }) {
    Object.assign(this, { mount, filter, filterAway, actionMenu, offersFor });
    const items = (id) => (offersFor(id) ?? []).map((o) => ({ label: o.label, iconId: o.iconId, act: o.act }));
    this.tree = new FolderTree({
      label: 'Launchpad folders',
      onSelect: (id) => onSelect(id, { fromTree: true }),
      onActivate: (id) => onSelect(id, { fromTree: true }),
      onToggle,
      drag,
      extras: (row, element) => {
        if (row.kind !== 'folder' || (offersFor(row.id) ?? []).length === 0) return null;
        const b = actionMenu.trigger(`Actions for folder ${row.label}`, () => items(row.id), { owner: element });
        b?.classList.add('folder-tree-menu');
        return b;
      },
      onContext: (element, row, anchor) => {
        if (row.kind === 'folder') actionMenu.onContext(element, `Actions for folder ${row.label}`, () => items(row.id), { anchor, owner: element });
      },
    });
    mount.classList.add('home-folders');
    mount.setAttribute('role', 'navigation');
    mount.setAttribute('aria-label', 'Launchpad folders');
    this.slot = document.createElement('div');
    this.slot.className = 'home-folders-search';
    const scroller = document.createElement('div');
    scroller.className = 'home-folders-scroll';
    scroller.append(this.tree.element);
    this.edge = new ResizeEdge({ target: mount, width, edge: 'end', label: 'Resize the folders', className: 'home-folders-edge' });
    mount.replaceChildren(this.slot, scroller, this.edge.element);
    // The toolbar's own button is the toggle; it holds only the panel icon.
    this.toggle = toggleMount;
    this.toggle.replaceChildren(icon('icon-panel-left'));
    this.toggle.addEventListener('click', () => onReveal());
    this.toggle.hidden = false;
  }

  reveal(shown) {
    this.mount.hidden = !shown;
    const home = shown ? this.slot : this.filterAway;
    if (this.filter.parentElement !== home) home.append(this.filter);
    const words = shown ? 'Hide folders' : 'Show folders';
    this.toggle.title = words;
    this.toggle.setAttribute('aria-label', words);
    this.toggle.setAttribute('aria-pressed', String(shown));
  }

  show(rows, { selected, focus = false }) {
    this.tree.show(rows, { selected, focus });
  }
}

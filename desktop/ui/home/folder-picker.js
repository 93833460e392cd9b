// The dialog in which a destination folder is chosen from the launchpad drawn as a tree, apps and
// all, with a search over both. It works on a copy of the tree and answers what it chose; what that
// means is the launchpad's.
import { answerButton } from '../common/dom.js';
import { DialogAnswer } from './dialog-answer.js';
import { FolderTree } from './folder-tree.js';
import { FolderTreeRows } from './folder-tree-rows.js';

const NOTHING_MATCHES = 'No folder or app matches what you are looking for.';

export class FolderPicker {
  constructor({ modal, thumbnails }) {
    this.modal = modal;
    this.question = new DialogAnswer(modal);
    this.search = document.createElement('input');
    this.search.type = 'text';
    this.search.className = 'folder-picker-search';
    this.search.placeholder = 'Search folders and apps…';
    this.search.setAttribute('aria-label', 'Search folders and apps');
    this.search.addEventListener('input', () => this.draw());
    this.search.addEventListener('keydown', (event) => {
      if (event.key === 'Enter') {
        event.preventDefault();
        this.accept();
      } else if (event.key === 'ArrowDown') {
        event.preventDefault();
        this.tree.focus();
      }
    });
    this.tree = new FolderTree({
      label: 'Folders',
      thumbnails,
      onSelect: (id) => {
        this.chosen = id;
        this.draw({ focus: true });
      },
      onActivate: (id) => {
        this.chosen = id;
        this.accept();
      },
      onToggle: (id) => {
        if (this.expanded.has(id)) this.expanded.delete(id);
        else this.expanded.add(id);
        this.draw({ focus: true });
      },
    });
    this.scroller = document.createElement('div');
    this.scroller.className = 'folder-picker-tree';
    this.scroller.append(this.tree.element);
    this.nothing = document.createElement('p');
    this.nothing.className = 'folder-picker-nothing muted';
    this.nothing.textContent = NOTHING_MATCHES;
    this.confirm = answerButton('', 'Choose', () => this.accept());
  }

  choose({ title, confirm, tree, allowed, selected, labelOf, appFor, root }) {
    this.state = { tree, allowed, labelOf, appFor, root };
    this.expanded = new Set(tree.pathTo(selected).filter((e) => e.kind === 'folder').map((f) => f.id));
    this.chosen = allowed(tree, selected) ? selected : null;
    this.search.value = '';
    this.confirm.textContent = confirm;
    return this.question.ask(() => {
      this.modal.says(title);
      this.modal.show(this.search, this.scroller);
      this.modal.answeredBy(answerButton('ghost', 'Cancel', () => this.modal.close()), this.confirm);
      this.draw();
      this.modal.open({ focus: this.search });
    }, null);
  }

  rows() {
    const { tree, allowed, labelOf, appFor, root } = this.state;
    return new FolderTreeRows({ tree, expanded: this.expanded, query: this.search.value, labelOf, appFor, allowed: (id) => allowed(tree, id), root }).rows();
  }

  draw({ focus = false } = {}) {
    const rows = this.rows();
    const selectable = rows.filter((r) => r.selectable);
    const searching = this.search.value.trim() !== '';
    if ((searching || this.chosen !== null) && !selectable.some((r) => r.id === this.chosen)) this.chosen = selectable[0]?.id ?? null;
    const onlyRoot = rows.length === 1 && rows[0].match === null && searching;
    this.tree.show(rows, { selected: this.chosen, toggles: !searching, nothing: onlyRoot ? this.nothing : null, focus });
    this.confirm.disabled = this.chosen === null;
  }

  accept() {
    if (this.chosen === null) return;
    this.question.give({ tree: this.state.tree, folderId: this.chosen });
  }
}

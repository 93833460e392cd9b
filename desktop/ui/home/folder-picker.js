// The dialog in which a destination folder is chosen from the launchpad drawn as a tree, apps and
// all, with a search over both. It works on a copy of the tree and answers what it chose; what that
// means is the launchpad's.
import { answerButton, icon } from '../common/dom.js';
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
    this.search.addEventListener('input', () => {
      this.naming = false;
      this.draw();
    });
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
        if (!this.rows().some((r) => r.id === this.chosen)) this.naming = false;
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
    this.newFolder = answerButton('ghost folder-picker-new', 'New folder', () => this.startNaming());
    this.newFolder.prepend(icon('icon-folder-plus', 'button-icon'));
    this.naming = false;
  }

  choose({ title, confirm, tree, allowed, selected, labelOf, appFor, root }) {
    this.state = { tree, allowed, labelOf, appFor, root };
    this.expanded = new Set(tree.pathTo(selected).filter((e) => e.kind === 'folder').map((f) => f.id));
    this.chosen = allowed(tree, selected) ? selected : null;
    this.naming = false;
    this.search.value = '';
    this.confirm.textContent = confirm;
    return this.question.ask(() => {
      this.modal.says(title);
      this.modal.show(this.search, this.scroller);
      this.modal.answeredBy(this.newFolder, answerButton('ghost', 'Cancel', () => this.modal.close()), this.confirm);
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
    const chosenRow = rows.find((r) => r.id === this.chosen);
    const after = this.naming && chosenRow ? { id: this.chosen, node: this.namingRow(chosenRow.depth + 1) } : null;
    this.tree.show(rows, { selected: this.chosen, toggles: !searching, nothing: onlyRoot ? this.nothing : null, after, focus: focus && !after });
    if (after) this.nameField.focus();
    this.confirm.disabled = this.chosen === null;
    this.newFolder.disabled = this.chosen === null || this.naming || !this.state.tree.canAddFolder(this.chosen);
  }

  startNaming() {
    this.naming = true;
    this.draw();
  }

  // The row where a new folder is named, just under the folder chosen. Enter and Escape stay in
  // its field: Escape would close the dialog, and Enter would press what the keyboard lands on.
  namingRow(depth) {
    const row = document.createElement('div');
    row.className = 'folder-tree-row folder-picker-naming';
    const room = FolderTree.indent(row, depth);
    this.nameField = document.createElement('input');
    this.nameField.type = 'text';
    this.nameField.className = 'folder-picker-name';
    this.nameField.setAttribute('aria-label', 'New folder name');
    const problem = document.createElement('span');
    problem.className = 'folder-picker-problem';
    this.nameField.addEventListener('keydown', (event) => {
      if (event.key !== 'Enter' && event.key !== 'Escape') return;
      event.preventDefault();
      event.stopPropagation();
      if (event.key === 'Escape') {
        this.naming = false;
        this.draw({ focus: true });
        return;
      }
      const named = this.state.tree.folderName(this.nameField.value);
      if (named.problem) {
        problem.textContent = named.problem;
        return;
      }
      this.made(named.name);
    });
    row.append(room, icon('icon-folder', 'folder-tree-icon'), this.nameField, problem);
    return row;
  }

  made(name) {
    const parent = this.chosen;
    const { tree, folder } = this.state.tree.addFolder(parent, name);
    this.state.tree = tree;
    this.expanded.add(parent);
    this.naming = false;
    if (this.state.allowed(tree, folder.id)) this.chosen = folder.id;
    this.draw({ focus: true });
  }

  accept() {
    if (this.chosen === null) return;
    this.question.give({ tree: this.state.tree, folderId: this.chosen });
  }
}

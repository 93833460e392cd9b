// The reader's launchpad as an immutable value: lookups, the limits the local server sets, the
// predicates that say what may change, and the changes themselves, each answering a new tree.
// Untouched entries keep their identity and every folder on the way to a change is copied, so
// callers may compare trees and entries by identity.

const refuse = (text) => {
  throw new Error(text);
};

const isFolder = (entry) => entry?.kind === 'folder';

// The levels of folders an entry spans, itself included; a pin spans none.
function heightOf(entry) {
  if (!isFolder(entry)) return 0;
  let below = 0;
  for (const child of entry.children) below = Math.max(below, heightOf(child));
  return below + 1;
}

function countBelow(folder) {
  let n = 0;
  for (const child of folder.children) n += 1 + (isFolder(child) ? countBelow(child) : 0);
  return n;
}

// A copy of `folder` with `edit` applied to the folder `id` inside it (or to itself); the same
// object where nothing matched.
function rewrite(folder, id, edit) {
  if (folder.id === id) return edit(folder);
  let changed = false;
  const children = folder.children.map((child) => {
    if (!isFolder(child)) return child;
    const next = rewrite(child, id, edit);
    if (next !== child) changed = true;
    return next;
  });
  return changed ? { ...folder, children } : folder;
}

export class LaunchpadTree {
  constructor(root, limits, newId) {
    this.root = root;
    this.limits = limits;
    this.newId = newId;
    this.index = null;
    Object.freeze(this.limits);
  }

  // id → { entry, parent, depth }, built once per tree on first use.
  get places() {
    if (this.index === null) {
      const index = new Map();
      const walk = (folder, parent, depth) => {
        index.set(folder.id, { entry: folder, parent, depth });
        for (const child of folder.children) {
          if (isFolder(child)) walk(child, folder, depth + 1);
          else index.set(child.id, { entry: child, parent: folder, depth: depth + 1 });
        }
      };
      walk(this.root, null, 0);
      this.index = index;
    }
    return this.index;
  }

  with(root) {
    return new LaunchpadTree(root, this.limits, this.newId);
  }

  // --- lookups ---
  get size() {
    return countBelow(this.root);
  }

  find(id) {
    return this.places.get(id)?.entry ?? null;
  }

  depthOf(id) {
    return this.places.get(id)?.depth ?? null;
  }

  pathTo(id) {
    const path = [];
    let place = this.places.get(id);
    while (place) {
      path.unshift(place.entry);
      place = place.parent ? this.places.get(place.parent.id) : null;
    }
    return path;
  }

  parentOf(id) {
    return this.places.get(id)?.parent ?? null;
  }

  folders() {
    const out = [];
    const walk = (folder, depth) => {
      out.push({ folder, depth });
      for (const child of folder.children) if (isFolder(child)) walk(child, depth + 1);
    };
    walk(this.root, 0);
    return out;
  }

  pinsWithin(id) {
    const folder = this.find(id);
    if (!isFolder(folder)) return [];
    const out = [];
    const walk = (f) => {
      for (const child of f.children) {
        if (isFolder(child)) walk(child);
        else out.push(child);
      }
    };
    walk(folder);
    return out;
  }

  // --- predicates ---
  get hasRoom() {
    return this.size < this.limits.entries;
  }

  folderName(text) {
    const name = String(text ?? '').trim();
    if (name === '') return { problem: 'Give the folder a name.' };
    if (name.length > this.limits.name) return { problem: `A folder's name is at most ${this.limits.name} characters.` };
    return { name };
  }

  canAddFolder(parentId) {
    return this.hasRoom && isFolder(this.find(parentId)) && this.depthOf(parentId) + 1 <= this.limits.depth;
  }

  canPin(folderId) {
    return this.hasRoom && isFolder(this.find(folderId));
  }

  canMove(id, folderId) {
    const entry = this.find(id);
    const target = this.find(folderId);
    if (!entry || !isFolder(target) || entry === this.root) return false;
    if (!isFolder(entry)) return true;
    if (this.pathTo(folderId).includes(entry)) return false;
    return this.depthOf(folderId) + heightOf(entry) <= this.limits.depth;
  }

  placeBeside(id, beside, side) {
    const parent = this.parentOf(beside);
    if (!parent) return null;
    const others = parent.children.filter((child) => child.id !== id);
    const at = others.findIndex((child) => child.id === beside);
    if (at < 0) return null;
    return { folderId: parent.id, index: side === 'after' ? at + 1 : at };
  }

  // --- changes ---
  addFolder(parentId, name) {
    const named = this.folderName(name);
    if (named.problem || !this.canAddFolder(parentId)) refuse('that folder cannot be added');
    const folder = { kind: 'folder', id: this.newId(), name: named.name, children: [] };
    return { tree: this.with(rewrite(this.root, parentId, (f) => ({ ...f, children: [...f.children, folder] }))), folder };
  }

  pin(app, folderId) {
    if (!this.canPin(folderId)) refuse('that app cannot be pinned there');
    const pin = {
      kind: 'pin',
      id: this.newId(),
      project_id: app.project_id,
      path: app.path,
      project: app.project,
      owner_role: app.owner_role?.name ?? null,
    };
    return { tree: this.with(rewrite(this.root, folderId, (f) => ({ ...f, children: [...f.children, pin] }))), pin };
  }

  rename(id, name) {
    const named = this.folderName(name);
    if (named.problem || !isFolder(this.find(id))) refuse('that folder cannot be renamed');
    return this.with(rewrite(this.root, id, (f) => ({ ...f, name: named.name })));
  }

  remove(id) {
    const parent = this.parentOf(id);
    if (!parent) refuse('that entry cannot be removed');
    return this.with(rewrite(this.root, parent.id, (f) => ({ ...f, children: f.children.filter((c) => c.id !== id) })));
  }

  move(id, folderId, index = null) {
    if (!this.canMove(id, folderId)) refuse('that entry cannot be moved there');
    const entry = this.find(id);
    const taken = this.remove(id);
    return taken.with(
      rewrite(taken.root, folderId, (f) => {
        const children = [...f.children];
        const at = index == null ? children.length : Math.min(children.length, Math.max(0, Math.trunc(index)));
        children.splice(at, 0, entry);
        return { ...f, children };
      }),
    );
  }
}

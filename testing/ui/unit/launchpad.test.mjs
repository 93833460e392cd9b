import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { CONFLICT, LaunchpadDocument } from '../../../desktop/ui/home/launchpad/launchpad-document.js';
import { LaunchpadResolution } from '../../../desktop/ui/home/launchpad/launchpad-resolution.js';
import { LaunchpadStore } from '../../../desktop/ui/home/launchpad/launchpad-store.js';
import { LaunchpadTree } from '../../../desktop/ui/home/launchpad/launchpad-tree.js';

const folder = (id, children = [], name = id) => ({ kind: 'folder', id, name, children });
const pin = (id, path = `app/${id}.html`) => ({ kind: 'pin', id, project_id: 7, path, project: 'sales', owner_role: null });
const counter = () => {
  let n = 0;
  return () => `new${++n}`;
};
const make = (root, limits = {}) => new LaunchpadTree(root, { depth: 3, entries: 50, name: 20, ...limits }, counter());

// root ─ a ─ a1 ─ a2      root ─ p, q, r
const sample = () =>
  make(folder('root', [folder('a', [folder('a1', [folder('a2')])]), pin('p'), pin('q'), pin('r')], ''));

describe('LaunchpadTree limits and predicates', () => {
  test('room: a full tree refuses new folders and pins but still moves', () => {
    const t = make(folder('root', [folder('f'), pin('p'), pin('q')], ''), { entries: 3 });
    assert.equal(t.size, 3);
    assert.equal(t.canAddFolder('root'), false);
    assert.equal(t.canPin('f'), false);
    assert.equal(t.canMove('p', 'f'), true);
    assert.equal(t.canMove('f', 'root'), true);
  });

  test('depth: adding and moving folders', () => {
    const t = make(folder('root', [folder('d1', [folder('d2')]), folder('h', [folder('h1')]), folder('e')], ''), { depth: 2 });
    for (const [what, got, want] of [
      ['add inside depth 1', t.canAddFolder('d1'), true],
      ['add inside depth 2', t.canAddFolder('d2'), false],
      ['height 2 into root', t.canMove('h', 'root'), true],
      ['height 2 into depth 1', t.canMove('h', 'e'), false],
      ['height 1 into depth 1', t.canMove('e', 'd1'), true],
    ]) {
      assert.equal(got, want, what);
    }
  });

  test('a folder never moves into itself or below itself; a pin may stay in its folder', () => {
    const t = sample();
    assert.equal(t.canMove('a', 'a'), false);
    assert.equal(t.canMove('a', 'a2'), false);
    assert.equal(t.canMove('root', 'a'), false);
    assert.equal(t.canMove('p', 'root'), true);
    assert.equal(t.canMove('nope', 'root'), false);
    assert.equal(t.canMove('p', 'q'), false);
  });

  test('placeBeside counts without the carried entry', () => {
    const t = sample();
    for (const [id, beside, side, want] of [
      ['p', 'q', 'after', { folderId: 'root', index: 2 }],
      ['p', 'q', 'before', { folderId: 'root', index: 1 }],
      ['r', 'p', 'before', { folderId: 'root', index: 1 }],
      ['p', 'a1', 'after', { folderId: 'a', index: 1 }],
      ['p', 'root', 'after', null],
      ['p', 'ghost', 'after', null],
    ]) {
      assert.deepEqual(t.placeBeside(id, beside, side), want, `${id} ${side} ${beside}`);
    }
    const moved = t.move('p', 'root', t.placeBeside('p', 'q', 'after').index);
    assert.deepEqual(moved.root.children.map((c) => c.id), ['a', 'q', 'p', 'r']);
  });

  test('folder names are trimmed and judged trimmed', () => {
    const t = make(folder('root', [], ''), { name: 5 });
    for (const [text, want] of [
      ['  Sales  ', { name: 'Sales' }],
      ['   ', { problem: 'Give the folder a name.' }],
      [undefined, { problem: 'Give the folder a name.' }],
      ['Finance', { problem: "A folder's name is at most 5 characters." }],
    ]) {
      assert.deepEqual(t.folderName(text), want, String(text));
    }
  });

  test('move clamps its index; untouched entries keep their identity', () => {
    const t = sample();
    assert.deepEqual(t.move('r', 'root', 99).root.children.map((c) => c.id), ['a', 'p', 'q', 'r']);
    assert.deepEqual(t.move('r', 'root', -4).root.children.map((c) => c.id), ['r', 'a', 'p', 'q']);
    const renamed = t.rename('a2', ' Deep ');
    assert.notEqual(renamed, t);
    assert.equal(renamed.find('a2').name, 'Deep');
    assert.equal(renamed.find('p'), t.find('p'));
    assert.notEqual(renamed.find('a'), t.find('a'));
    assert.equal(t.find('a2').name, 'a2');
  });

  test('changes hand back what they made and refuse what the predicates refuse', () => {
    const t = sample();
    const { tree, folder: made } = t.addFolder('a1', 'New');
    assert.equal(made.id, 'new1');
    assert.deepEqual(tree.pathTo('new1').map((e) => e.id), ['root', 'a', 'a1', 'new1']);
    const app = { project_id: 9, path: 'app/x.html', project: 'ops', owner_role: { name: 'Ops', is_system: false } };
    const pinned = t.pin(app, 'a2');
    assert.deepEqual(pinned.pin, { kind: 'pin', id: 'new2', project_id: 9, path: 'app/x.html', project: 'ops', owner_role: 'Ops' });
    assert.deepEqual(pinned.tree.pinsWithin('a').map((p) => p.id), ['new2']);
    assert.throws(() => t.addFolder('a2', 'x'), /that folder cannot be added/);
    assert.throws(() => t.pin(app, 'p'), /that app cannot be pinned there/);
    assert.throws(() => t.rename('p', 'x'), /that folder cannot be renamed/);
    assert.throws(() => t.remove('root'), /that entry cannot be removed/);
    assert.throws(() => t.move('a', 'a1'), /that entry cannot be moved there/);
    assert.equal(t.remove('a').size, 3);
    assert.deepEqual(t.folders().map(({ folder: f, depth }) => `${f.id}@${depth}`), ['root@0', 'a@1', 'a1@2', 'a2@3']);
  });
});

const LIMITS = { depth: 3, entries: 50, name: 40 };
const answer = (revision, root, extra = {}) => ({ launchpad: { revision, root }, limits: LIMITS, owner: { name: 'Ada' }, ...extra });

describe('LaunchpadStore', () => {
  test('missing or bad limits fail, naming them in order, and the revision is still taken', async () => {
    const store = new LaunchpadStore({ invoke: async () => answer(4, folder('root'), { limits: { depth: 2, name: 0 } }) });
    await assert.rejects(store.load(), {
      message: 'The local server did not say how large a launchpad may grow (entries, name). It is likely older than this window: restart Brevora.',
    });
    assert.equal(store.revision, 4);
    assert.equal(store.owner.name, 'Ada');
  });

  test('a malformed launchpad is refused as a whole', async () => {
    for (const root of [null, { kind: 'folder', id: 'r', name: '' }, folder('r', [pin('r')]), folder('r', ['x']), folder('r', [{ kind: 'pin', id: 'p' }])]) {
      const store = new LaunchpadStore({ invoke: async () => answer(1, root) });
      await assert.rejects(store.load(), /cannot read/);
    }
    let deep = folder('leaf');
    for (let i = 0; i < 200; i += 1) deep = folder(`f${i}`, [deep]);
    await assert.rejects(new LaunchpadStore({ invoke: async () => answer(1, deep) }).load(), /nested too deep/);
  });

  test('saves over the revision last answered; ids are 32 hex digits', async () => {
    const calls = [];
    const store = new LaunchpadStore({
      invoke: async (command, args) => {
        calls.push([command, args]);
        return answer(calls.length, folder('root'));
      },
    });
    const tree = await store.load();
    await store.save(tree);
    assert.deepEqual(calls[1], ['save_launchpad', { basedOn: 1, root: tree.root }]);
    assert.match(LaunchpadStore.randomId(), /^[0-9a-f]{32}$/);
  });
});

// A store whose saves wait until the test answers them.
function heldStore() {
  const pending = [];
  let revision = 0;
  const store = {
    owner: { name: null },
    saves: [],
    load: async () => make(folder('root', [], '')),
    save(tree) {
      store.saves.push({ tree, basedOn: revision });
      return new Promise((resolve, reject) => pending.push({ resolve, reject, tree }));
    },
    forget() {},
    answer({ saved = true, tree = null, fail = null } = {}) {
      const call = pending.shift();
      revision += 1;
      if (fail) call.reject(fail);
      else call.resolve({ saved, tree: tree ?? call.tree });
      return new Promise((r) => setImmediate(r));
    },
  };
  return store;
}

describe('LaunchpadDocument', () => {
  test('three changes during one save give exactly one more save, of the newest tree', async () => {
    const store = heldStore();
    const doc = new LaunchpadDocument({ store });
    await doc.load();
    const t0 = doc.tree;
    const t1 = t0.addFolder('root', 'One').tree;
    doc.change(t1);
    const t2 = t1.addFolder('root', 'Two').tree;
    const t3 = t2.addFolder('root', 'Three').tree;
    const t4 = t3.addFolder('root', 'Four').tree;
    doc.change(t2);
    doc.change(t3);
    doc.change(t4);
    assert.equal(store.saves.length, 1);
    await store.answer();
    assert.equal(store.saves.length, 2);
    assert.equal(store.saves[1].tree, t4);
    assert.equal(store.saves[1].basedOn, 1);
    await store.answer();
    assert.equal(store.saves.length, 2);
    assert.equal(doc.saving, false);
    assert.equal(doc.tree, t4);
  });

  test('a save that meets a newer version settles on it and says so', async () => {
    const store = heldStore();
    const said = [];
    const settled = [];
    const doc = new LaunchpadDocument({ store, say: (t, o) => said.push([t, o.isError]), onSettled: (t) => settled.push(t) });
    await doc.load();
    const theirs = make(folder('root', [folder('theirs')], ''));
    doc.change(doc.tree.addFolder('root', 'Mine').tree);
    doc.change(doc.tree.addFolder('root', 'Later').tree);
    await store.answer({ saved: false, tree: theirs });
    assert.equal(doc.tree, theirs);
    assert.deepEqual(said, [[CONFLICT, true]]);
    assert.equal(settled.at(-1), theirs);
    assert.equal(store.saves.length, 1);
    assert.equal(doc.saving, false);
  });

  test('a refused save puts the stored launchpad back with the failure words', async () => {
    const store = heldStore();
    const said = [];
    const doc = new LaunchpadDocument({ store, say: (t) => said.push(t) });
    await doc.load();
    const stored = doc.tree;
    doc.change(stored.addFolder('root', 'Mine').tree);
    await store.answer({ fail: {} });
    assert.equal(doc.tree, stored);
    assert.deepEqual(said, ["Couldn't save your launchpad."]);
  });

  test('what answers after forget() changes nothing', async () => {
    let release;
    const store = { owner: {}, load: () => new Promise((_, reject) => (release = reject)), forget() {} };
    const doc = new LaunchpadDocument({ store });
    const loading = doc.load();
    doc.forget();
    release('gone');
    await loading;
    assert.equal(doc.problem, null);
    assert.equal(doc.tree, null);
  });
});

describe('LaunchpadResolution', () => {
  const report = { kind: 'pin', id: 'p', project_id: 3, path: 'app/report.html', project: 'fin', owner_role: 'Finance' };
  test('pending before the apps answer, unavailable after, available when found', () => {
    assert.equal(new LaunchpadResolution(null).of(report).state, 'pending');
    assert.equal(LaunchpadResolution.said(new LaunchpadResolution(null).of(report)), 'Loading…');
    const gone = new LaunchpadResolution([]).of(report);
    assert.equal(gone.state, 'unavailable');
    assert.equal(gone.app.name, 'report.html');
    assert.equal(LaunchpadResolution.said(gone), 'Not available with this profile · owned by Finance');
    assert.equal(LaunchpadResolution.said(new LaunchpadResolution([]).of({ ...report, owner_role: null })), 'Not available with this profile');
    const live = { project_id: 3, path: 'app/report.html', project: 'fin', name: 'report.html' };
    assert.equal(new LaunchpadResolution([live]).of(report).app, live);
  });
});

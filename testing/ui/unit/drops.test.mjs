import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { AppToken } from '../../../desktop/ui/home/apps/app-token.js';
import { DropZone } from '../../../desktop/ui/home/launchpad/drop-zone.js';
import { LaunchpadDrops } from '../../../desktop/ui/home/launchpad/launchpad-drops.js';
import { LaunchpadTree } from '../../../desktop/ui/home/launchpad/launchpad-tree.js';

const folder = (id, children = [], name = id) => ({ kind: 'folder', id, name, children });
const pin = (id) => ({ kind: 'pin', id, project_id: 1, path: `app/${id}.html`, project: 'p', owner_role: null });
const board = { project: 'ops', name: 'board.html', project_id: 5, path: 'app/board.html', owner_role: null };

function setup(limits = {}) {
  let n = 0;
  const state = {
    tree: new LaunchpadTree(folder('root', [folder('f', [], 'Reports'), pin('p'), pin('q')], ''), { depth: 2, entries: 10, name: 20, ...limits }, () => `n${++n}`),
    applied: [],
  };
  state.drops = new LaunchpadDrops({
    treeNow: () => state.tree,
    appsNow: () => [board],
    apply: (tree, said) => {
      state.applied.push(said ?? null);
      state.tree = tree;
    },
  });
  return state;
}
const ids = (f) => f.children.map((c) => c.id);

describe('DropZone', () => {
  test('the middle half takes the drop, the edges place beside', () => {
    const box = { left: 100, top: 0, width: 100, height: 10 };
    for (const [x, want] of [[100, 'before'], [125, 'before'], [126, 'into'], [174, 'into'], [175, 'after'], [200, 'after']]) {
      assert.equal(DropZone.of({ box, point: { x, y: 0 }, axis: 'x' }), want, String(x));
    }
    assert.equal(DropZone.of({ box: { ...box, height: 0 }, point: { x: 0, y: 0 }, axis: 'y' }), 'before');
  });
});

describe('LaunchpadDrops', () => {
  test('an app dropped into a folder is pinned there and said; a held entry moves', () => {
    const s = setup();
    s.drops.into(AppToken.of(board), 'f');
    assert.deepEqual(s.applied, ['Added ops / board.html to Reports.']);
    assert.equal(s.tree.pinsWithin('f')[0].path, 'app/board.html');
    s.drops.into('q', 'f');
    assert.deepEqual(ids(s.tree.find('f')), ['n1', 'q']);
    s.drops.into('ghost', 'f');
    s.drops.into(AppToken.of({ project_id: 9, path: 'app/none.html' }), 'f');
    assert.equal(s.applied.length, 2);
  });

  test('beside places at the counted index; an app is added then placed', () => {
    const s = setup();
    s.drops.beside('p', 'q', 'after');
    assert.deepEqual(ids(s.tree.root), ['f', 'q', 'p']);
    s.drops.beside(AppToken.of(board), 'f', 'after');
    assert.deepEqual(ids(s.tree.root), ['f', 'n1', 'q', 'p']);
    assert.equal(s.applied.at(-1), 'Added ops / board.html to your launchpad.');
  });

  test('gathering two apps makes a folder in the place of the one dropped onto', async () => {
    const s = setup();
    await s.drops.gather('p', 'q', async () => 'Pair');
    assert.deepEqual(ids(s.tree.root), ['f', 'n1']);
    assert.deepEqual(ids(s.tree.find('n1')), ['q', 'p']);
    assert.equal(s.applied.at(-1), 'Put 2 apps in Pair.');
    const put = setup();
    await put.drops.gather('p', 'q', async () => null);
    assert.deepEqual(ids(put.tree.root), ['f', 'q', 'p']);
    const full = setup({ entries: 3 });
    await full.drops.gather('p', 'q', async () => 'Pair');
    assert.deepEqual(full.applied, []);
  });
});

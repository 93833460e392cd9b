import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { AppFilter } from '../../../desktop/ui/home/apps/app-filter.js';
import { FolderTreeRows } from '../../../desktop/ui/home/folder-tree-rows.js';
import { HomePlace } from '../../../desktop/ui/home/home-place.js';
import { LaunchpadContents } from '../../../desktop/ui/home/launchpad/launchpad-contents.js';
import { LaunchpadOrder } from '../../../desktop/ui/home/launchpad/launchpad-order.js';
import { LaunchpadTree } from '../../../desktop/ui/home/launchpad/launchpad-tree.js';
import { StoredIds } from '../../../desktop/ui/common/stored-ids.js';
import { StoredPreference } from '../../../desktop/ui/common/stored-preference.js';
import { StoredValue } from '../../../desktop/ui/common/stored-value.js';
import { FakeStorage } from './fake-storage.mjs';

const folder = (id, name, children = []) => ({ kind: 'folder', id, name, children });
const app = (project, name, owner = 'Ops') => ({ project, name, project_id: 1, path: `app/${name}`, owner_role: { name: owner } });
const pin = (id, a) => ({ kind: 'pin', id, project_id: a.project_id, path: a.path, project: a.project, owner_role: null });
const budget = app('finance', 'budget.html');
const board = app('ops', 'board.html');
const sales = app('sales', 'index.html', 'Analysts');
const tree = new LaunchpadTree(
  folder('root', '', [folder('a', 'Alpha', [folder('b', 'Beta', [folder('c', 'Budgets', [pin('p1', budget)])]), pin('p2', sales)]), folder('z', 'Zeta', [pin('p3', board)]), pin('p4', sales)]),
  { depth: 4, entries: 50, name: 30 },
  () => 'new',
);

describe('FolderTreeRows', () => {
  test('a search held three levels down opens the way to it and marks it', () => {
    const rows = new FolderTreeRows({ tree, query: 'BUDG', pins: false }).rows();
    assert.deepEqual(rows.map((r) => [r.id, r.depth, r.expanded]), [['root', 0, true], ['a', 1, true], ['b', 2, true], ['c', 3, false]]);
    assert.deepEqual(rows.at(-1).match, { start: 0, end: 4 });
    const plain = new FolderTreeRows({ tree, expanded: new Set(['a']), pins: false }).rows();
    assert.deepEqual(plain.map((r) => r.id), ['root', 'a', 'b', 'z']);
    assert.equal(plain.find((r) => r.id === 'z').expandable, false);
    const picker = new FolderTreeRows({ tree, expanded: new Set(), pins: true }).rows();
    assert.equal(picker.find((r) => r.id === 'z').expandable, true);
  });
});

describe('LaunchpadContents and LaunchpadOrder', () => {
  test('narrowed, a folder lists its matching pins from every depth and counts them', () => {
    const contents = new LaunchpadContents({ tree, filter: new AppFilter().withText('.HTML'), apps: [budget, board, sales] });
    const entries = contents.entries('root');
    assert.deepEqual(entries.map((e) => [e.kind, e.id, e.parentId]), [['pin', 'p1', 'c'], ['pin', 'p2', 'a'], ['pin', 'p3', 'z'], ['pin', 'p4', 'root']]);
    const owned = new LaunchpadContents({ tree, filter: new AppFilter().withFacet('owner', ['Analysts']), apps: [budget, board, sales] });
    assert.equal(owned.countIn('root'), 2);
    const rows = owned.folderRows(new Set(['a', 'b']));
    assert.deepEqual(rows.filter((r) => r.muted).map((r) => r.id), ['b', 'c', 'z']);
    assert.equal(rows.at(-1).id, 'marketplace');
    assert.equal(new LaunchpadContents({ tree, filter: new AppFilter(), apps: null }).countIn('marketplace'), null);
  });

  test('three presses on a column: ascending, descending, the arrangement back; folders stay first', () => {
    const entries = new LaunchpadContents({ tree, filter: new AppFilter(), apps: [budget, board, sales] }).entries('root');
    let order = new LaunchpadOrder();
    const ids = () => order.sorted(entries).map((e) => e.id);
    assert.deepEqual(ids(), ['a', 'z', 'p4']);
    order = order.clicked('owner');
    assert.deepEqual(ids(), ['a', 'z', 'p4']);
    order = order.clicked('owner');
    assert.deepEqual(ids(), ['z', 'a', 'p4']);
    order = order.clicked('owner');
    assert.equal(order.arranged, true);
  });
});

describe('HomePlace', () => {
  const place = (stored = {}) =>
    new HomePlace({
      opened: new StoredIds({ storage: new FakeStorage(stored), key: 'brevora-launchpad-opened' }),
      shown: new StoredValue({ storage: new FakeStorage(stored), key: 'brevora-home-section' }),
      sidebar: new StoredPreference({ storage: new FakeStorage(stored), key: 'brevora-launchpad-folders', choices: ['shown', 'hidden'] }),
    });
  test('settles on the folder showing, else the one last looked at, else the top', () => {
    const holds = (id) => ['root', 'a', 'marketplace'].includes(id);
    assert.equal(place({ 'brevora-home-section': 'a' }).settle(holds, 'root'), 'a');
    assert.equal(place({ 'brevora-home-section': 'gone' }).settle(holds, 'root'), 'root');
    assert.equal(place({ 'brevora-home-section': 'marketplace' }).settle(holds, 'root'), 'marketplace');
    const p = place({ 'brevora-launchpad-opened': '{"x":1}' });
    assert.deepEqual([...p.expanded], []);
    p.goTo('c', [{ id: 'root' }, { id: 'a' }, { id: 'c' }]);
    assert.deepEqual([...p.expanded], ['root', 'a']);
    assert.equal(p.treeShows, true);
  });
});

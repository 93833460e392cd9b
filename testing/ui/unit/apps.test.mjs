import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { AppColumns } from '../../../desktop/ui/home/apps/app-columns.js';
import { AppFacets } from '../../../desktop/ui/home/apps/app-facets.js';
import { AppFilter } from '../../../desktop/ui/home/apps/app-filter.js';
import { AppListing } from '../../../desktop/ui/home/apps/app-listing.js';
import { AppStatus } from '../../../desktop/ui/home/apps/app-status.js';
import { AppToken } from '../../../desktop/ui/home/apps/app-token.js';
import { Marketplace } from '../../../desktop/ui/home/apps/marketplace.js';
import { SortOrder } from '../../../desktop/ui/common/sort-order.js';

const app = (project, name, extra = {}) => ({ project, name, path: `app/${name}`, project_id: 1, status: 'ACTIVE', ...extra });
const ops = { name: 'Ops', is_system: false };
const apps = [
  app('Sales', 'index.html', { owner_role: ops, created_by: { id: 1, name: 'Ada', you: true } }),
  app('sales', 'q3-report.html', { owner_role: { name: 'Finance 10' }, created_by: { id: 2, name: 'Grace', you: false } }),
  app('Ops', 'board.html', { owner_role: { name: 'Finance 9' }, created_by: { id: 3, name: null, you: false } }),
  app('Zeta', 'index.html', { owner_role: null, created_by: null }),
];

describe('AppFilter', () => {
  const names = (f) => apps.filter((a) => f.matches(a)).map((a) => `${a.project}/${a.name}`);
  test('narrows as the search and the ticked facets say', () => {
    const f = new AppFilter();
    for (const [what, filter, want] of [
      ['nothing', f, apps.map((a) => `${a.project}/${a.name}`)],
      ['project, slash and file, case-blind', f.withText('  SALES/q3 '), ['sales/q3-report.html']],
      ['owner', f.withFacet('owner', ['Ops']), ['Sales/index.html']],
      ['no owner', f.withFacet('owner', ['']), ['Zeta/index.html']],
      ['creator unknown covers hidden and absent', f.withFacet('created', ['']), ['Ops/board.html', 'Zeta/index.html']],
      ['the reader as You', f.withFacet('created', ['You']), ['Sales/index.html']],
      ['a facet not offered', f.withFacet('colour', ['red']), []],
      ['an empty set ticks nothing', f.withFacet('owner', []), apps.map((a) => `${a.project}/${a.name}`)],
      ['search and facet together', f.withText('sales').withFacet('created', ['Grace']), ['sales/q3-report.html']],
    ]) {
      assert.deepEqual(names(filter), want, what);
    }
    assert.equal(f.active, false);
    assert.equal(f.withFacet('owner', []).active, false);
    assert.equal(f.withFacet('owner', ['Ops']).withoutFacets().active, false);
    assert.equal(f.withText('x').active, true);
  });

  test('facets list what is present, in natural order, with the empty values last', () => {
    const [owner, created] = AppFacets.of(apps);
    assert.deepEqual(owner.options.map((o) => o.label), ['Finance 9', 'Finance 10', 'Ops', 'No owner']);
    assert.deepEqual(created.options.map((o) => o.label), ['You', 'Grace', 'Not known']);
    assert.deepEqual(AppFacets.of([]), []);
  });
});

describe('All apps columns', () => {
  test('each column sorts as its table says; actions do not sort', () => {
    const sort = (key, descending = false) => new SortOrder(key, descending).sorted(apps, (a, k) => AppColumns.compare(a, k)).map((a) => `${a.project}/${a.name}`);
    assert.deepEqual(sort('name'), ['Ops/board.html', 'Sales/index.html', 'sales/q3-report.html', 'Zeta/index.html']);
    assert.deepEqual(sort('owner'), ['Zeta/index.html', 'Ops/board.html', 'sales/q3-report.html', 'Sales/index.html']);
    assert.deepEqual(sort('created'), ['Sales/index.html', 'sales/q3-report.html', 'Ops/board.html', 'Zeta/index.html']);
    assert.deepEqual(sort('created', true)[0], 'Zeta/index.html');
    assert.throws(() => AppColumns.compare(apps[0], 'actions'), { message: 'no column sorts by actions' });
    assert.deepEqual(AppColumns.headings.map((h) => [h.key, Boolean(h.sortable), h.labelHidden]), [
      ['name', true, false],
      ['owner', true, false],
      ['created', true, false],
      ['actions', false, true],
    ]);
  });
});

describe('AppStatus', () => {
  test('states, where they are said, and the git mark', () => {
    for (const [what, a, want, mark] of [
      ['local without git says nothing', { status: 'LOCAL' }, { label: 'Local', said: null, readable: true }, null],
      ['active with git on the mark', { status: 'ACTIVE', git_enabled: true }, { label: 'Active', said: 'git' }, { tone: 'success', busy: false, says: 'Connected to git' }],
      ['archived git project wears a badge', { status: 'ARCHIVED', git_enabled: true }, { label: 'Archived', said: 'badge' }, { tone: 'muted', busy: false, says: 'Connected to git' }],
      [
        'cloning and unreadable',
        { status: 'CLONING', git_enabled: true, error: 'x' },
        { label: 'Cloning', busy: true, readable: false, description: "The project's git repository is being cloned, so its apps cannot be opened yet" },
        { tone: 'progress', busy: true, says: 'Connected to git: cloning' },
      ],
      ['unreadable', { status: 'ACTIVE', error: 'disk gone' }, { label: 'Error', tone: 'error', said: 'badge', description: "Brevora couldn't read this project: disk gone" }, null],
      ['unknown', { status: 'WEIRD' }, { label: 'Unknown', said: 'badge' }, null],
      ['inherited names are no state', { status: 'constructor' }, { label: 'Unknown' }, null],
    ]) {
      const got = AppStatus.of(a);
      for (const [k, v] of Object.entries(want)) assert.equal(got[k], v, `${what}: ${k}`);
      assert.deepEqual(AppStatus.gitMark(a), mark, what);
    }
  });
});

describe('AppToken', () => {
  test('reads back what it wrote, and nothing else', () => {
    assert.deepEqual(AppToken.read(AppToken.of({ project_id: 12, path: 'app/a:b.html' })), { project_id: 12, path: 'app/a:b.html' });
    for (const id of ['app:x:app/a.html', 'app:12', 'pin', 12, null, '0123456789abcdef0123456789abcdef']) assert.equal(AppToken.read(id), null, String(id));
  });
});

describe('Marketplace and its listing', () => {
  const listing = (answers) => {
    const said = [];
    const market = new Marketplace();
    const invoke = () => answers.shift()();
    return { market, said, listing: new AppListing({ invoke, market, say: (t, o) => said.push([t, Boolean(o?.isError)]) }) };
  };

  test('an empty answer and an answer with an unreadable app', async () => {
    const a = listing([async () => ({})]);
    await a.listing.read();
    assert.deepEqual(a.market.apps, []);
    assert.deepEqual(a.said.at(-1), ['Loaded 0 apps.', false]);
    const b = listing([async () => ({ apps: [app('a', 'index.html'), app('b', 'index.html'), app('c', 'x.html', { error: 'no' })] })]);
    await b.listing.read({ quiet: true });
    assert.deepEqual(b.said, [["Loaded 2 apps; 1 app couldn't be read.", true]]);
    assert.equal(b.market.hasLeftOut('c', 'other.html'), false);
    assert.equal(b.market.hasLeftOut('d', 'index.html'), true);
  });

  test('only the newest read counts; a failure empties the list', async () => {
    let first;
    const a = listing([() => new Promise((r) => (first = r)), async () => ({ apps: [app('new', 'index.html')] })]);
    const one = a.listing.read();
    const two = a.listing.read();
    assert.equal(await two, true);
    first({ apps: [app('old', 'index.html')] });
    assert.equal(await one, false);
    assert.equal(a.market.apps[0].project, 'new');
    const b = listing([async () => Promise.reject({})]);
    assert.equal(b.market.hasLeftOut('x', 'y'), false);
    await b.listing.read();
    assert.deepEqual(b.market.apps, []);
    assert.equal(b.market.problem, "Couldn't reach the Brevora backend.");
    assert.equal(b.market.hasLeftOut('x', 'y'), false);
  });
});

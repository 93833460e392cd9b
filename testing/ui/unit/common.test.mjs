import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { Clipboard } from '../../../desktop/ui/common/clipboard.js';
import { KeyNavigation } from '../../../desktop/ui/common/key-navigation.js';
import { Motion } from '../../../desktop/ui/common/motion.js';
import { Person } from '../../../desktop/ui/common/person.js';
import { Problem } from '../../../desktop/ui/common/problem.js';
import { SortOrder } from '../../../desktop/ui/common/sort-order.js';

describe('KeyNavigation', () => {
  const nav = new KeyNavigation({ previous: 'ArrowLeft', next: 'ArrowRight' });
  test('targets by key, wrapping and entering from outside', () => {
    for (const [key, at, count, target] of [
      ['ArrowRight', 2, 3, 0],
      ['ArrowRight', -1, 3, 0],
      ['ArrowLeft', -1, 3, 2],
      ['ArrowLeft', 0, 3, 2],
      ['ArrowRight', 0, 3, 1],
      ['Home', 2, 3, 0],
      ['End', 0, 3, 2],
      ['ArrowDown', 0, 3, null],
      ['Enter', 0, 3, null],
      ['ArrowRight', -1, 0, null],
    ]) {
      assert.equal(nav.target(key, at, count), target, `${key} from ${at} of ${count}`);
    }
  });
});

describe('Problem.saying', () => {
  test('words every shape of failure', () => {
    const withName = new Error('');
    for (const [failure, says] of [
      [null, 'Something went wrong.'],
      [undefined, 'Something went wrong.'],
      ['the port is taken', 'the port is taken'],
      ['  ', 'Something went wrong.'],
      ['null', 'Something went wrong.'],
      [withName, 'Something went wrong.'],
      [new Error('boom'), 'boom'],
      [{ detail: [{ loc: 'x' }], message: 'bad input' }, 'bad input'],
      [{ detail: 'not allowed', error: 'x' }, 'not allowed'],
      [{ error: '  ', message: 'later' }, 'later'],
      [{}, 'Something went wrong.'],
      [{ reason: 'unreachable' }, 'Something went wrong.'],
      [42, '42'],
      [' padded ', ' padded '],
    ]) {
      assert.equal(Problem.saying(failure), says, JSON.stringify(failure));
    }
    assert.equal(Problem.saying({}, 'No luck.'), 'No luck.');
  });
});

describe('SortOrder', () => {
  test('compares as a person reads', () => {
    assert.ok(SortOrder.compare('app2', 'app10') < 0);
    assert.equal(SortOrder.compare('Apple', 'apple'), 0);
    assert.equal(SortOrder.compare('é', 'e'), 0);
  });

  test('clicking turns the same column and starts another ascending, keeping its class', () => {
    class AppOrder extends SortOrder {}
    const first = new AppOrder('name', false).clicked('name');
    assert.ok(first instanceof AppOrder);
    assert.deepEqual([first.column, first.descending], ['name', true]);
    const other = first.clicked('owner');
    assert.deepEqual([other.column, other.descending], ['owner', false]);
    assert.ok(other.sortedOn('owner'));
  });

  test('sorts a copy, or keeps the order with no column', () => {
    const items = [{ n: 'app10' }, { n: 'App2' }, { n: 'app1' }];
    const valueOf = (item, column) => item[column];
    assert.deepEqual(new SortOrder('n').sorted(items, valueOf).map((i) => i.n), ['app1', 'App2', 'app10']);
    assert.deepEqual(new SortOrder('n', true).sorted(items, valueOf).map((i) => i.n), ['app10', 'App2', 'app1']);
    assert.deepEqual(new SortOrder().sorted(items, valueOf), items);
    assert.equal(items[0].n, 'app10');
  });
});

describe('Person', () => {
  const you = { id: 1, name: 'Dana', you: true };
  const named = { id: 2, name: 'Lee', you: false };
  const unnamed = { id: 3, name: null, you: false };
  test('labels and sentences', () => {
    assert.deepEqual([you, named, unnamed, null].map(Person.label), ['You', 'Lee', null, null]);
    assert.deepEqual([you, named, unnamed, null].map(Person.belongs), [
      'is yours',
      'belongs to Lee',
      'belongs to someone you cannot see',
      'belongs to someone you cannot see',
    ]);
    assert.deepEqual(Person.belonging(named), { lead: 'belongs to', name: 'Lee' });
  });

  test('sort keys put the reader first and nobody last', () => {
    const people = [null, unnamed, { id: 4, name: 'ann', you: false }, named, you];
    const sorted = [...people].sort((a, b) => (Person.sortKey(a) < Person.sortKey(b) ? -1 : 1));
    assert.deepEqual(sorted, [you, people[2], named, unnamed, null]);
  });
});

describe('Clipboard', () => {
  function fakeDocument(copies) {
    const added = [];
    return {
      added,
      body: { append: (node) => added.push(node) },
      createElement: () => ({ style: {}, setAttribute() {}, select() {}, remove() { this.removed = true; } }),
      execCommand: () => {
        if (copies === 'throws') throw new Error('no');
        return copies;
      },
    };
  }

  test('answers whether the text can now be pasted', async () => {
    const refuses = { writeText: () => Promise.reject(new Error('denied')) };
    const accepts = { writeText: () => Promise.resolve() };
    for (const [asyncClipboard, copies, answer] of [
      [accepts, false, true],
      [refuses, true, true],
      [refuses, false, false],
      [null, 'throws', false],
      [null, true, true],
    ]) {
      const doc = fakeDocument(copies);
      assert.equal(await new Clipboard(asyncClipboard, doc).write('x'), answer);
      for (const box of doc.added) assert.ok(box.removed, 'the off-screen box is removed');
    }
  });
});

describe('Motion', () => {
  test('plays nothing and answers at once when less motion is asked for', async () => {
    let played = false;
    const element = { animate: () => { played = true; } };
    await new Motion({ matches: true }).play(element, [], 100);
    assert.equal(played, false);
    assert.equal(new Motion({ matches: true }).wanted, false);
  });

  test('a cancelled animation answers quietly and nothing stays on the element', async () => {
    let cancelled = 0;
    const element = {
      animate: () => ({ finished: Promise.reject(new Error('AbortError')), cancel: () => (cancelled += 1) }),
    };
    await new Motion({ matches: false }).play(element, [], 100);
    const done = { animate: () => ({ finished: Promise.resolve(), cancel: () => (cancelled += 1) }) };
    await new Motion({ matches: false }).play(done, [], 100);
    assert.equal(cancelled, 1);
  });
});

import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { StoredIds } from '../../../desktop/ui/common/stored-ids.js';
import { StoredPreference } from '../../../desktop/ui/common/stored-preference.js';
import { StoredSize } from '../../../desktop/ui/common/stored-size.js';
import { StoredValue } from '../../../desktop/ui/common/stored-value.js';
import { FakeStorage } from './fake-storage.mjs';

describe('StoredPreference', () => {
  const make = (stored) =>
    new StoredPreference({ storage: new FakeStorage(stored === undefined ? {} : { k: stored }), key: 'k', choices: ['system', 'light', 'dark'] });

  test('reads a stored choice, and anything else as the fallback', () => {
    for (const [stored, reads] of [
      ['dark', 'dark'],
      [undefined, 'system'],
      ['sepia', 'system'],
      ['', 'system'],
    ]) {
      assert.equal(make(stored).value, reads, `stored ${stored}`);
    }
  });

  test('stores only an offered choice', () => {
    const p = make('light');
    p.choose('sepia');
    assert.equal(p.storage.getItem('k'), 'light');
    p.choose('dark');
    assert.equal(p.value, 'dark');
  });
});

describe('StoredSize', () => {
  const size = (stored) =>
    new StoredSize({ storage: new FakeStorage(stored === undefined ? {} : { w: stored }), key: 'w', fallback: 240, min: 160, max: 480 });

  test('reads within bounds, else the bounded fallback', () => {
    for (const [stored, reads] of [
      ['300', 300],
      ['480', 480],
      ['500', 240],
      ['100', 240],
      ['abc', 240],
      ['0', 240],
      [undefined, 240],
      ['Infinity', 240],
    ]) {
      assert.equal(size(stored).value, reads, `stored ${stored}`);
    }
    const odd = new StoredSize({ storage: new FakeStorage(), key: 'w', fallback: 900, min: 160, max: 480 });
    assert.equal(odd.value, 480);
  });

  test('keeps the size brought within bounds, as text', () => {
    const s = size();
    s.keep(100);
    assert.equal(s.storage.getItem('w'), '160');
    s.keep(999);
    assert.equal(s.storage.getItem('w'), '480');
  });

  test('a refused write reaches the caller', () => {
    const s = size();
    s.storage.refuses = true;
    assert.throws(() => s.keep(200));
  });
});

describe('StoredValue', () => {
  test('reads the text as stored, the fallback while nothing is, and null removes it', () => {
    const v = new StoredValue({ storage: new FakeStorage({ k: 'x' }), key: 'k', fallback: 'none' });
    assert.equal(v.value, 'x');
    v.keep(null);
    assert.equal(v.storage.getItem('k'), null);
    assert.equal(v.value, 'none');
    v.keep(12);
    assert.equal(v.value, '12');
    assert.equal(new StoredValue({ storage: new FakeStorage(), key: 'k' }).value, null);
  });
});

describe('StoredIds', () => {
  test('reads a JSON list of texts; anything else is empty', () => {
    for (const [stored, reads] of [
      ['["a",2,"b"]', ['a', 'b']],
      ['{"a":1}', []],
      ['not json', []],
      [undefined, []],
      ['"a"', []],
    ]) {
      const ids = new StoredIds({ storage: new FakeStorage(stored === undefined ? {} : { k: stored }), key: 'k' });
      assert.deepEqual([...ids.value], reads, `stored ${stored}`);
    }
  });

  test('keeps a list and swallows a refused write', () => {
    const ids = new StoredIds({ storage: new FakeStorage(), key: 'k' });
    ids.keep(new Set(['x', 'y']));
    assert.deepEqual([...ids.value], ['x', 'y']);
    ids.storage.refuses = true;
    assert.doesNotThrow(() => ids.keep(['z']));
    assert.deepEqual([...ids.value], ['x', 'y']);
  });
});

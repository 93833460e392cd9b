import assert from 'node:assert/strict';
import { test } from 'node:test';
import { clampInto } from '../../../desktop/ui/common/dom.js';

test('a floating element is kept 8 px inside the window', () => {
  for (const [wanted, size, room, placed] of [
    [100 - 200, 200, 1180, 8], // aligned to the end of an anchor whose right edge is 100 px in
    [500, 200, 1180, 500],
    [1100, 200, 1180, 972],
    [0, 2000, 1180, 8], // larger than the window: pinned to its start
    [8, 100, 1180, 8],
  ]) {
    assert.equal(clampInto(wanted, size, room), placed, `${wanted} ${size} ${room}`);
  }
});

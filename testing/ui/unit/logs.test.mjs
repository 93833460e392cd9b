import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { LogBuffer } from '../../../desktop/ui/logs/log-buffer.js';
import { LogOrder } from '../../../desktop/ui/logs/log-order.js';
import { LogReader } from '../../../desktop/ui/logs/log-reader.js';
import { ScrollEnds } from '../../../desktop/ui/logs/scroll-ends.js';
import { SerialReads } from '../../../desktop/ui/logs/serial-reads.js';

const e = (sequence) => ({ sequence, source: 'server', stamp: `t${sequence}`, message: `m${sequence}` });
const seqs = (entries) => entries.map((x) => x.sequence);

describe('the log’s ends', () => {
  test('where newer and older join, in both directions', () => {
    const asc = LogOrder.byNewest();
    const desc = asc.clicked('stamp');
    assert.ok(desc instanceof LogOrder && desc.descending);
    for (const [order, held, newer, older, newest, oldest, ends] of [
      [asc, [2, 3], [2, 3, 4], [1, 2, 3], 3, 2, ['end', 'top', 'bottom']],
      [desc, [3, 2], [4, 3, 2], [3, 2, 1], 3, 2, ['start', 'bottom', 'top']],
    ]) {
      const buffer = new LogBuffer(order);
      buffer.replace({ entries: held.map(e), more_before: true });
      assert.deepEqual([buffer.newest().sequence, buffer.oldest().sequence], [newest, oldest]);
      buffer.addNewer({ entries: [e(4)], more_before: false });
      assert.deepEqual(seqs(buffer.entries), newer);
      assert.equal(buffer.moreBefore, true, 'a newer page leaves moreBefore');
      buffer.replace({ entries: held.map(e), more_before: true });
      buffer.addOlder({ entries: [e(1)], more_before: false });
      assert.deepEqual(seqs(buffer.entries), older);
      assert.equal(buffer.moreBefore, false);
      assert.deepEqual([order.newerEnd, order.olderEnd, order.newestEnd], ends);
    }
    const buffer = new LogBuffer(asc);
    buffer.replace({ entries: 'junk' });
    assert.ok(buffer.isEmpty() && buffer.newest() === null);
    buffer.replace({ entries: [e(1)] });
    buffer.reorder(desc);
    assert.deepEqual([buffer.length, buffer.order], [0, desc]);
  });

  test('scroll geometry: margins, the newest end and keeping the line being read', () => {
    const asc = new ScrollEnds(LogOrder.byNewest());
    const desc = new ScrollEnds(LogOrder.byNewest().clicked('stamp'));
    const at = (scrollTop) => ({ scrollTop, scrollHeight: 1000, clientHeight: 200 });
    assert.deepEqual([asc.atOlderEnd(at(79)), asc.atOlderEnd(at(80))], [true, false]);
    assert.deepEqual([asc.atNewestEnd(at(761)), asc.atNewestEnd(at(760))], [true, false]);
    assert.deepEqual([desc.atNewestEnd(at(39)), desc.atNewestEnd(at(40))], [true, false]);
    assert.deepEqual([desc.atOlderEnd(at(721)), desc.atOlderEnd(at(720))], [true, false]);
    assert.deepEqual([asc.toNewest(at(0)), desc.toNewest(at(500))], [1000, 0]);
    const before = asc.distanceFromBottom(at(10));
    const grown = { scrollTop: 10, scrollHeight: 1600, clientHeight: 200 };
    assert.equal(asc.keepingPlace(grown, before), 610, 'rows above push the line down by their height');
    assert.equal(desc.keepingPlace(grown, before), 10, 'rows below move nothing');
  });

  test('the reader sends the search, the sort and the anchor', async () => {
    const sent = [];
    const reader = new LogReader({ invoke: async (c, a) => sent.push([c, a]) });
    const order = LogOrder.byNewest().clicked('message');
    await reader.newest({ search: '', order });
    await reader.after(7, { search: 'boom', order });
    await reader.before(3, { search: 'x', order: order.clicked('message') });
    assert.deepEqual(sent, [
      ['read_server_log', { search: null, sort: 'message', descending: false, limit: 300 }],
      ['read_server_log', { search: 'boom', sort: 'message', descending: false, limit: 300, after: 7 }],
      ['read_server_log', { search: 'x', sort: 'message', descending: true, limit: 300, before: 3 }],
    ]);
  });
});

describe('SerialReads', () => {
  test('one read at a time: idle-only tasks drop, the latest held task runs after, failures stay put', async () => {
    const reads = new SerialReads();
    const ran = [];
    let release;
    const first = () => new Promise((r) => (release = r)).then(() => ran.push('first'));
    assert.equal(reads.ifIdle(first), true);
    assert.equal(reads.ifIdle(() => ran.push('poll')), false);
    reads.whenFree(() => ran.push('search a'));
    reads.whenFree(async () => {
      ran.push('search ab');
      reads.schedule(() => ran.push('restart'));
      throw new Error('its own failure');
    });
    release();
    await new Promise((r) => setTimeout(r, 10));
    assert.deepEqual(ran, ['first', 'search ab', 'restart']);
    assert.equal(reads.reading, false);
    reads.whenFree(() => ran.push('now'));
    assert.equal(ran.at(-1), 'now');
  });
});

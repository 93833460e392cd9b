import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { AppRequests } from '../../../desktop/ui/app-tabs/app-requests.js';
import { AppTab, appLabel } from '../../../desktop/ui/app-tabs/app-tab.js';
import { AppUrls } from '../../../desktop/ui/app-tabs/app-urls.js';

describe('AppTab', () => {
  test('keys and labels, the default branch being no branch', () => {
    for (const [args, key, label] of [
      [{ project: 'sales', name: 'index.html' }, 'sales/index.html', 'sales'],
      [{ project: 'sales', name: 'q3.html' }, 'sales/q3.html', 'sales / q3.html'],
      [{ project: 'sales', name: 'index.html', branch: 'main', standing: 'main' }, 'sales/index.html', 'sales'],
      [{ project: 'sales', name: 'index.html', branch: 'fix', standing: 'main' }, 'sales/index.html@fix', 'sales · fix'],
      [{ project: 'sales', name: 'q3.html', branch: 'fix', standing: null }, 'sales/q3.html@fix', 'sales / q3.html · fix'],
    ]) {
      const tab = new AppTab(args);
      assert.equal(tab.key, key);
      assert.equal(tab.label, label);
    }
    assert.equal(appLabel({ project: 'p', name: 'index.html' }), 'p');
  });

  test('an app_url answer without a url fails the open', async () => {
    const asked = [];
    const urls = new AppUrls({ invoke: async (c, a) => (asked.push(a), a.branch ? { url: 'http://127.0.0.1:1/x', belongs_to: { you: true } } : {}) });
    await assert.rejects(urls.of('sales', 'q3.html'), { message: 'the local server did not say where sales/q3.html is served' });
    assert.deepEqual(await urls.of('sales', 'q3.html', 'fix'), { url: 'http://127.0.0.1:1/x', belongsTo: { you: true } });
    assert.deepEqual(asked, [{ project: 'sales', name: 'q3.html' }, { project: 'sales', name: 'q3.html', branch: 'fix' }]);
  });
});

describe('AppRequests', () => {
  const frame = {};
  const other = {};
  const setup = (answer = async () => null) => {
    const calls = [];
    const errors = [];
    const tabs = { owning: (source) => (source === frame ? { key: 'k', label: 'sales', origin: 'http://localhost:4100' } : null) };
    const requests = new AppRequests({ invoke: async (...args) => (calls.push(args), answer()), tabs, onError: (t) => errors.push(t) });
    return { calls, errors, requests };
  };
  const from = (data, source = frame, origin = 'http://localhost:4100') => ({ data, source, origin });

  test('saves text as UTF-8 bytes with the name percent-encoded', async () => {
    const { calls, requests } = setup();
    await requests.handle(from({ type: 'brevora-save', name: 'Q3 rapport é.csv', content: 'a,é' }));
    const [command, bytes, options] = calls[0];
    assert.equal(command, 'save_app_file');
    assert.ok(bytes instanceof ArrayBuffer);
    assert.deepEqual([...new Uint8Array(bytes)], [0x61, 0x2c, 0xc3, 0xa9]);
    assert.deepEqual(options, { headers: { 'x-brevora-file-name': 'Q3%20rapport%20%C3%A9.csv' } });
    await requests.handle(from({ type: 'brevora-save', name: 'b.bin', content: new Blob([new Uint8Array([1, 2])]) }));
    assert.ok(calls[1][1] instanceof ArrayBuffer);
    assert.deepEqual([...new Uint8Array(calls[1][1])], [1, 2]);
  });

  test('what is not heard', () => {
    const { calls, requests } = setup();
    for (const event of [
      from({ type: 'brevora-print', url: 'http://localhost:4100/p' }, other),
      from({ type: 'brevora-print', url: 'http://localhost:4100/p' }, frame, 'http://127.0.0.1:5000'),
      from({ type: 'brevora-print', url: 'http://localhost:4100/p' }, frame, 'null'),
      from({ type: 'brevora-print' }),
      from({ type: 'brevora-save', name: 'a', content: 12 }),
      from({ type: 'brevora-save', content: 'x' }),
      from({ type: 'brevora-theme' }),
      from('brevora-print'),
      from(null),
    ]) {
      assert.equal(requests.handle(event), null, JSON.stringify(event.data));
    }
    assert.equal(calls.length, 0);
  });

  test('prints with the tab label, and says a refusal with it', async () => {
    const { calls, errors, requests } = setup(async () => Promise.reject('no printer'));
    await requests.handle(from({ type: 'brevora-print', url: 'http://localhost:4100/p' }));
    assert.deepEqual(calls[0], ['print_app', { url: 'http://localhost:4100/p', title: 'sales' }]);
    await requests.handle(from({ type: 'brevora-save', name: '\uD800', content: 'x' }));
    assert.deepEqual(errors, ['Could not print sales: no printer', 'Could not save a file from sales: URI malformed']);
  });
});

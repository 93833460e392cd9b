import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { shellBridge } from '../../../desktop/ui/common/bridge.js';

describe('shellBridge', () => {
  const calls = [];
  const bridge = shellBridge({
    brevoraShell: {
      invoke: async (...args) => {
        calls.push(args);
        return 'ok';
      },
      listen: async () => () => {},
      version: async () => '0.7.1',
    },
  });

  test('hands raw bytes on as an ArrayBuffer with text headers, and refuses a Blob or a view', async () => {
    const bytes = new Uint8Array([1, 2, 255]).buffer;
    assert.equal(await bridge.invoke('save_file', bytes, { headers: { 'x-name': 'a.csv', 'x-size': 3, 'x-none': null } }), 'ok');
    assert.equal(calls[0][1], bytes);
    assert.deepEqual(calls[0][2], { headers: { 'x-name': 'a.csv', 'x-size': '3' } });
    await assert.rejects(bridge.invoke('save_file', new Blob(['x'])), /ArrayBuffer, not a Blob/);
    await assert.rejects(bridge.invoke('save_file', new Uint8Array([1])), /not a view/);
    await bridge.invoke('list_profiles');
    assert.deepEqual(calls.at(-1), ['list_profiles', {}]);
    assert.equal(calls.length, 2, 'refused calls never reach the shell');
  });

  test('without the shell every call fails plainly', async () => {
    const none = shellBridge({});
    await assert.rejects(none.invoke('start_server'), /not reachable/);
  });
});

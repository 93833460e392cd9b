import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { withoutUserinfo, withoutUserinfoIn } from '../../../desktop/ui/common/endpoint-text.js';
import { faultsOf, readerView, spellings } from './endpoint-spellings.mjs';

describe('an endpoint is shown as the address reader reads it, without its user part', () => {
  test('every generated spelling', () => {
    const wrong = spellings()
      .map((given) => ({ given, shown: withoutUserinfo(given) }))
      .map((s) => ({ ...s, faults: faultsOf(s.given, s.shown) }))
      .filter((s) => s.faults.length > 0);
    assert.deepEqual(wrong, []);
  });

  test('the same spellings inside a failure the program reports', () => {
    // A program text ends an address at white space, so only spellings without any are embedded.
    const wrong = [];
    for (const given of spellings().filter((s) => !/[\s\u0000-\u001f\u007f\u00a0\u2028]/.test(s) && /^[a-z]+:[/\\]/i.test(s))) {
      const said = withoutUserinfoIn(`error sending request for url (${given}/api/2.0/apps): refused`);
      const read = readerView(given);
      if ((!read.readable || read.user) && /cret/.test(said)) wrong.push({ given, said });
    }
    assert.deepEqual(wrong, []);
  });

  test('the spellings a person meets most', () => {
    for (const [given, shown] of [
      ['https://ada:s3/cret@api.acme.example', 'https://api.acme.example'],
      ['https://ada:s3?cret@api.acme.example', 'https://api.acme.example'],
      ['https://ada:s3#cret@api.acme.example/x', 'https://api.acme.example/x'],
      ['\u0001https://ada:s3cret@api.acme.example', 'https://api.acme.example'],
      ['ht\ntps://ada:s3cret@api.acme.example', 'https://api.acme.example'],
      ['https://api.acme.example/files/a@b', 'https://api.acme.example/files/a@b'],
      ['api.acme.example/?to=ada@acme.example', 'api.acme.example/?to=ada@acme.example'],
    ]) {
      assert.equal(withoutUserinfo(given), shown, JSON.stringify(given));
    }
  });
});

import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { ConnectionIdentity } from '../../../desktop/ui/shell/connection-identity.js';
import { ConnectionInHand } from '../../../desktop/ui/shell/connection-in-hand.js';
import { ConnectionUser } from '../../../desktop/ui/shell/connection-user.js';

describe('ConnectionInHand', () => {
  test('a connect of the default profile concerns any profile until another starts or the shell is entered', () => {
    const hand = new ConnectionInHand();
    assert.equal(hand.concerns('work-prod'), false);
    const settled = hand.starting(null);
    assert.equal(hand.concerns('work-prod'), true);
    settled({ failed: true });
    assert.equal(hand.concerns('work-prod'), true, 'a failed connect stays in hand');
    hand.starting('other')({ failed: false });
    assert.equal(hand.concerns('work-prod'), false, 'another start forgets the failure');
    hand.starting('work-prod')({ failed: true });
    assert.equal(hand.concerns('work-prod'), true);
    assert.equal(hand.concerns('else'), false);
    hand.entered('else');
    assert.equal(hand.concerns('work-prod'), false);
  });

  test('isOn by identity, false for everything from the moment a leave is asked', async () => {
    const hand = new ConnectionInHand();
    hand.entered('work-prod');
    assert.deepEqual([hand.isOn('work-prod'), hand.isOn(null)], [true, false]);
    let finish;
    const leaving = hand.leave(() => new Promise((r) => (finish = r)));
    assert.deepEqual([hand.isOn('work-prod'), hand.concerns('work-prod')], [false, false]);
    await Promise.resolve();
    finish('refused');
    assert.equal(await leaving, 'refused');
  });

  test('leaves asked together run one tear-down; a later leave runs a new one', async () => {
    const hand = new ConnectionInHand();
    let runs = 0;
    const tearDown = async () => {
      runs += 1;
      return 'nope';
    };
    const both = await Promise.all([hand.leave(tearDown), hand.leave(tearDown)]);
    assert.deepEqual([runs, both], [1, ['nope', 'nope']]);
    await hand.leave(tearDown);
    assert.equal(runs, 2);
  });

  test('a tear-down that throws at once is held as running until it fails, and fails every asker', async () => {
    const hand = new ConnectionInHand();
    let runs = 0;
    const boom = () => {
      runs += 1;
      throw new Error('boom');
    };
    const first = hand.leave(boom);
    const second = hand.leave(boom);
    assert.equal(first, second);
    await assert.rejects(first, /boom/);
    await assert.rejects(second, /boom/);
    assert.equal(runs, 1);
    await assert.rejects(hand.leave(boom), /boom/);
    assert.equal(runs, 2);
  });
});

describe('ConnectionIdentity', () => {
  test('host, name, subtitle and initials across handshakes and users', () => {
    const cases = [
      // endpoint, profile, user, host, name, subtitle, initials
      ['https://api.acme.io', 'default', null, 'acme.io', 'default', 'https://api.acme.io', 'DE'],
      ['https://api.com', 'work-prod', null, 'api.com', 'work-prod', 'https://api.com', 'WP'],
      ['https://api.acme.io:8443/x', null, null, 'acme.io:8443', 'acme.io:8443', 'https://api.acme.io:8443/x', 'AI'],
      ['https://acme.io', 'p', { name: 'Ada Lovelace' }, 'acme.io', 'Ada Lovelace', 'p · acme.io', 'AL'],
      ['https://acme.io', null, { name: 'ada', initials: 'Ad' }, 'acme.io', 'ada', 'acme.io', 'Ad'],
      ['host name:with@secret@api.acme.io', null, null, 'acme.io', 'acme.io', 'api.acme.io', 'AI'],
      ['https://x.io', '😀émoji', null, 'x.io', '😀émoji', 'https://x.io', '😀É'],
      ['', null, null, '', '', '', '?'],
    ];
    for (const [endpoint, profile, user, host, name, subtitle, initials] of cases) {
      const id = ConnectionIdentity.of({ endpoint, profile }, user);
      assert.deepEqual({ host: id.host, name: id.name, subtitle: id.subtitle, initials: id.initials }, { host, name, subtitle, initials }, endpoint);
    }
  });

  test('says connected or not with the place', () => {
    const id = ConnectionIdentity.of({ endpoint: 'https://acme.io', profile: 'default' });
    assert.deepEqual(id.said(null), { text: 'Connected: https://acme.io (profile default)', failed: false });
    assert.deepEqual(id.said('down'), { text: 'Not connected: https://acme.io (profile default)', failed: true });
    assert.equal(ConnectionIdentity.of({ endpoint: 'https://acme.io' }).said().text, 'Connected: https://acme.io');
  });
});

describe('ConnectionUser', () => {
  test('a read landing after a forget is dropped; a read naming nobody is tried again', async () => {
    const answers = [];
    const reads = [];
    const user = new ConnectionUser({
      currentUser: { read: () => new Promise((r) => reads.push(r)) },
      onKnown: (u) => answers.push(u.name),
    });
    user.follow({ profile: 'a', endpoint: 'e' });
    const first = user.readUnlessKnown();
    user.follow({ profile: 'b', endpoint: 'e' });
    reads.shift()({ name: 'Old' });
    await first;
    assert.equal(user.known, null);
    const second = user.readUnlessKnown();
    reads.shift()(null);
    await second;
    const third = user.readUnlessKnown();
    reads.shift()({ name: 'New' });
    await third;
    assert.deepEqual(answers, ['New']);
    user.follow({ profile: 'b', endpoint: 'e' });
    assert.equal(user.known.name, 'New', 'a restart of the same profile keeps the person');
  });
});

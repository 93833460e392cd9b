import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { withoutUserinfoIn } from '../../../desktop/ui/common/endpoint-text.js';
import { Problem } from '../../../desktop/ui/common/problem.js';
import { BrowserSignIn } from '../../../desktop/ui/connect/browser-sign-in.js';
import { ConnectRequest } from '../../../desktop/ui/connect/connect-request.js';
import { ConnectStep, withoutUserinfo } from '../../../desktop/ui/connect/connect-step.js';
import { ConnectTrouble } from '../../../desktop/ui/connect/connect-trouble.js';
import { ProfileEdit } from '../../../desktop/ui/connect/profile-edit.js';
import { ProfileOptions } from '../../../desktop/ui/connect/profile-options.js';
import { SignInRequest } from '../../../desktop/ui/connect/sign-in-request.js';

const row = (name, endpoint, extra = {}) => ({ name, endpoint, token_store: 'session', default: false, terminal_signed_in: false, ...extra });

describe('endpoints as typed and as shown', () => {
  test('withoutUserinfo cuts credentials whether or not the text parses', () => {
    for (const [given, shown] of [
      ['https://user:pw@host.io/x', 'https://host.io/x'],
      ['https://host.io/a@b', 'https://host.io/a@b'],
      ['https://a@b@host.io', 'https://host.io'],
      ['https://us er:p w@ho st/x', 'https://ho st/x'],
      ['https://u:p\n@x@[bad', 'https://[bad'],
      ['host.io', 'host.io'],
      ['user@host.io', 'host.io'],
      // Forms no address reader takes as given: the password is cut by the text's shape.
      [' https://ada:s3cret@api.acme.example', 'https://api.acme.example'],
      ['\thttps://ada:s3cret@api.acme.example/ ', 'https://api.acme.example/'],
      ['ada:s3cret@api.acme.example', 'api.acme.example'],
      ['https:/ada:s3cret@api.acme.example', 'https:/api.acme.example'],
      ['https:\\ada:s3cret@api.acme.example', 'https:\\api.acme.example'],
      ['https:ada:s3cret@api.acme.example', 'https:api.acme.example'],
      ['HTTPS://ada:s3cret@api.acme.example?x=1', 'HTTPS://api.acme.example?x=1'],
      ['https://api.acme.example#ada:s3cret@x', 'https://api.acme.example#ada:s3cret@x'],
      ['api.acme.example:8443', 'api.acme.example:8443'],
      ['', ''],
    ]) {
      assert.equal(withoutUserinfo(given), shown, JSON.stringify(given));
    }
  });

  test('a failure the program reports loses the user part of every address in it', () => {
    for (const [given, shown] of [
      ['error sending request for url (https://ada:s3cret@api.acme.example/api/2.0/apps)', 'error sending request for url (https://api.acme.example/api/2.0/apps)'],
      ['tried https:/ada:s3cret@a.example and https:\\bob:pw@b.example', 'tried https:/a.example and https:\\b.example'],
      ['cannot reach ada:s3cret@api.acme.example: refused', 'cannot reach api.acme.example: refused'],
      ['ask sales-ops@acme.example for access', 'ask sales-ops@acme.example for access'],
      ['Error: timed out', 'Error: timed out'],
    ]) {
      assert.equal(withoutUserinfoIn(given), shown, given);
      assert.equal(Problem.saying({ message: given }), shown, given);
    }
  });

  test('a request puts https in front only when no http scheme is typed, and refuses blanks', () => {
    assert.equal(SignInRequest.of({ name: ' w ', endpoint: ' host.io ' }).endpoint, 'https://host.io');
    assert.equal(SignInRequest.of({ name: 'w', endpoint: 'HTTP://Host.io' }).endpoint, 'HTTP://Host.io');
    assert.deepEqual(SignInRequest.of({ name: ' w ', endpoint: 'x' }).args, { name: 'w', endpoint: 'https://x' });
    assert.throws(() => SignInRequest.of({ name: ' ', endpoint: 'x' }), /^Error: Give the new profile a name\.$/);
    assert.throws(() => SignInRequest.of({ name: 'w', endpoint: '  ' }), /^Error: Enter the endpoint URL\.$/);
    assert.throws(() => ConnectRequest.existing(''), /Choose a profile\./);
  });

  test('advice matches whole words only, in rule order', () => {
    for (const [text, advice] of [
      ['connection refused', 'Check the endpoint, and that this machine can reach it.'],
      ['server disconnected', null],
      ['unsupported scheme', null],
      ['HTTP 403 from server', 'Sign in again — a sign-in that has been revoked or has expired reads like this.'],
      ['self-signed certificate', "The endpoint's certificate was refused. Use an https endpoint this machine trusts — no certificate check is ever skipped."],
      ['selfXsigned', "The endpoint's certificate was refused. Use an https endpoint this machine trusts — no certificate check is ever skipped."],
      ['the sidecar exited (1)', 'The local server could not start. Its log will say why.'],
      ['name or service not  known', 'Check the endpoint, and that this machine can reach it.'],
      [null, null],
    ]) {
      assert.equal(ConnectTrouble.about(text), advice, String(text));
    }
    assert.equal(ConnectTrouble.isUnreachable({ reason: 'unreachable' }), true);
    assert.equal(ConnectTrouble.isUnreachable('unreachable'), false);
    assert.equal(ConnectTrouble.couldNotReach('https://u:p@h.io'), 'Could not reach https://h.io. It may be down, or this computer may be offline.');
  });
});

describe('ProfileOptions', () => {
  test('decides initial, stale, others and sessions from the rows alone', () => {
    const options = new ProfileOptions([
      row('old', '   ', { default: true }),
      row('work', 'https://w.io', { terminal_signed_in: true }),
      row('token', 'https://t.io', { token_store: 'token' }),
      row('home', 'https://h.io'),
    ]);
    assert.equal(options.initial, 'work', 'the default without an endpoint is passed over');
    assert.deepEqual(options.profiles[0], { name: 'old', endpoint: null, isDefault: true, stale: true });
    assert.deepEqual(options.othersThan('work').map((r) => r.name), ['home']);
    assert.equal(options.defaultName, 'old');
    assert.deepEqual(options.known(' work '), { name: 'work', signsInWithBrowser: true });
    assert.equal(options.has(' work '), false);
    assert.equal(options.suggestedName, '');
    const earlier = new ProfileOptions([row('work', 'https://w.io'), row('home', 'https://h.io', { terminal_signed_in: true })]);
    assert.deepEqual(options.signedInSince(earlier), ['work']);
    assert.deepEqual(new ProfileOptions({ rows: 1 }).profiles, []);
    assert.equal(new ProfileOptions([]).suggestedName, 'default');
    assert.deepEqual(new ProfileOptions([row('only', 'https://o.io')]).othersThan('only'), []);
  });

  test('an edit renames, moves, changes nothing or is refused', () => {
    const stored = ConnectStep.editing({ profile: 'work', endpoint: 'https://w.io/' });
    const cases = [
      [stored, { name: 'work', endpoint: 'https://w.io' }, { args: { name: 'work' }, moves: false, nothing: true }],
      [stored, { name: 'work', endpoint: 'https://W.io/' }, { args: { name: 'work' }, moves: true, nothing: false }],
      [stored, { name: ' job ', endpoint: 'w.io/' }, { args: { name: 'work', newName: 'job' }, moves: false, nothing: false }],
      [ConnectStep.editing({ profile: 'bare', endpoint: null }), { name: 'bare2', endpoint: '' }, { args: { name: 'bare', newName: 'bare2' }, moves: false, nothing: false }],
      [stored, { name: 'job', endpoint: 'https://x.io' }, 'Change the name and the address one at a time.'],
      [stored, { name: 'work', endpoint: ' ' }, 'Enter the endpoint URL.'],
      [stored, { name: '  ', endpoint: 'x' }, 'Give the profile a name.'],
    ];
    for (const [step, values, want] of cases) {
      if (typeof want === 'string') {
        assert.throws(() => ProfileEdit.of(step, values), { message: want }, JSON.stringify(values));
        continue;
      }
      const edit = ProfileEdit.of(step, values);
      assert.deepEqual({ args: edit.args, moves: edit.signIn !== null, nothing: edit.changesNothing }, want, JSON.stringify(values));
    }
  });
});

describe('ConnectStep', () => {
  test('texts of each step', () => {
    const token = { name: 'tok', signsInWithBrowser: false };
    const browser = { name: 'work', signsInWithBrowser: true };
    const cases = [
      [ConnectStep.choosing({ known: browser }), 'Connect', 'Choose the profile you want to connect to.', 'Connect'],
      [ConnectStep.choosing({ known: token }), 'Connect', 'Choose the profile you want to connect to.', 'Sign in…'],
      [ConnectStep.choosing({ known: browser }).couldNotReach(true), 'Connect', 'Choose the profile you want to connect to.', 'Try again'],
      [ConnectStep.signingIn({ filled: { name: 'default', endpoint: '' } }), 'Add a profile', 'Your browser opens so you can approve this computer.', 'Sign in with browser'],
      [ConnectStep.signingIn({ known: token, filled: { name: 'tok', endpoint: 'https://t.io' } }), 'Sign in to tok', 'Your browser opens so you can approve this computer. This replaces the access token this profile used before.', 'Sign in with browser'],
      [ConnectStep.signingIn({ filled: { name: 'n', endpoint: '' } }).waiting({ profile: 'n', endpoint: 'https://u:p@n.io' }), 'Sign in to n', 'https://n.io', 'Sign in with browser'],
      [ConnectStep.editing({ profile: 'work', endpoint: 'https://w.io', known: browser }), 'Edit work', 'A new address signs in again there. Until that works, the profile stays as it is.', 'Save'],
    ];
    for (const [step, title, lead, submit] of cases) assert.deepEqual([step.title, step.lead, step.submitLabel], [title, lead, submit]);
  });

  test('at the stored endpoint nothing is asked, and a sign-in moved to https is taken in', () => {
    const step = ConnectStep.signingIn({ known: { name: 'work', signsInWithBrowser: true }, back: true, filled: { name: 'work', endpoint: 'u:p@w.io' } });
    assert.deepEqual([step.isEntering, step.shownEndpoint], [false, 'https://w.io']);
    const waiting = step.waiting({ profile: 'work', endpoint: 'https://w2.io' });
    assert.deepEqual([waiting.filled.endpoint, waiting.shownEndpoint, waiting.requestFrom({}).endpoint], ['https://w2.io', null, 'https://w2.io']);
    assert.equal(ConnectStep.choosing().waiting({ profile: 'x', endpoint: 'y' }).isWaiting, false);
  });

  test('what a sign-in made elsewhere resumes', () => {
    const filled = { name: 'default', endpoint: '' };
    const noProfiles = ConnectStep.signingIn({ filled });
    assert.deepEqual(noProfiles.resumedBySignInElsewhere({ name: 'default', endpoint: '' }), { profile: null });
    assert.equal(noProfiles.resumedBySignInElsewhere({ name: 'other', endpoint: '' }), null);
    assert.equal(ConnectStep.signingIn({ back: true, filled }).resumedBySignInElsewhere({ name: 'default', endpoint: '' }), null);
    const known = ConnectStep.signingIn({ known: { name: 'w', signsInWithBrowser: true }, filled: { name: 'w', endpoint: 'https://w.io' } });
    assert.deepEqual(known.resumedBySignInElsewhere({ name: 'x', endpoint: 'y' }), { profile: 'w' });
    assert.deepEqual(ConnectStep.choosing().resumedBySignInElsewhere({}, 'w'), { profile: 'w' });
    assert.equal(ConnectStep.editing({ profile: 'w' }).resumedBySignInElsewhere({}), null);
  });
});

describe('BrowserSignIn', () => {
  test('every way a sign-in fails reads as one sentence', () => {
    const base = BrowserSignIn.ready('work', 'https://w.io').starting();
    const switched = base.switchedTo('https://s.io');
    for (const [signIn, failure, sentence, unreachable] of [
      [base, { reason: 'denied' }, 'You declined the sign-in.', false],
      [base, { reason: 'unreachable' }, 'Could not reach https://w.io. It may be down, or this computer may be offline.', true],
      [base, { reason: 'ended', message: 'the session ended' }, 'The sign-in failed: the session ended', false],
      [base, { reason: 'ended_by_server', message: 'm' }, 'The sign-in failed: m', false],
      [base, { reason: 'failed' }, 'The sign-in failed — try again.', false],
      [switched, { reason: 'expired' }, 'The code expired — start again. Plain http works only for this computer, so this signs in over https.', false],
    ]) {
      const failed = signIn.failed(failure);
      assert.deepEqual([failed.step, failed.failure, failed.couldNotReach, failed.why], ['failed', sentence, unreachable, null], JSON.stringify(failure));
    }
    const cancelled = switched.failed({ reason: 'cancelled' });
    assert.deepEqual([cancelled.step, cancelled.failure, cancelled.why], ['ready', null, 'Plain http works only for this computer, so this signs in over https.']);
  });

  test('a session end says why, with ended_by_server for reasons it does not know', () => {
    assert.equal(BrowserSignIn.afterEnded({ profile: 'w', reason: 'needs_sign_in' }).why, 'Sign in with your browser to use profile w.');
    assert.equal(BrowserSignIn.afterEnded({ profile: 'w', reason: 'weird' }).why, 'Your session for w ended — sign in again');
    const approving = BrowserSignIn.ready('w').starting().approving({ user_code: 'ABCD-EFGH', expires_at: 1700000000 });
    assert.deepEqual([approving.code, approving.expiresAt, approving.takesCode], ['ABCD-EFGH', 1700000000, false]);
  });
});

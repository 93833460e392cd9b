import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { ProfileOptions } from '../../../desktop/ui/connect/profile-options.js';
import { SignInElsewhereWatch } from '../../../desktop/ui/connect/sign-in-elsewhere-watch.js';

const row = (name, signedIn, extra = {}) => ({ name, endpoint: `https://${name}.io`, token_store: 'session', default: false, terminal_signed_in: signedIn, ...extra });

function watching({ writes, listings, resumed = { profile: 'work' }, earlier = [] }) {
  const resumes = [];
  const counts = { listed: 0, seen: 0 };
  let screen = new ProfileOptions(earlier);
  const watch = new SignInElsewhereWatch({
    session: {
      sessionsWritten: async () => writes.shift() ?? false,
      noteSessionsSeen: async () => {
        counts.seen += 1;
      },
    },
    profiles: {
      list: async () => {
        counts.listed += 1;
        const next = listings.shift();
        if (next instanceof Error) throw next;
        return next;
      },
    },
    resumedNow: () => resumed,
    listed: () => screen,
    onListed: (options) => {
      screen = options;
    },
    onResume: (args, profile) => resumes.push([args, profile]),
    clock: { setInterval: () => 1, clearInterval: () => {} },
  });
  watch.start();
  return { watch, resumes, counts };
}

describe('SignInElsewhereWatch', () => {
  test('a listing that keeps failing after one write costs three listings, then nothing until the next write', async () => {
    const fail = new Error('busy');
    const w = watching({ writes: [true], listings: [fail, fail, fail, fail] });
    for (let i = 0; i < 5; i++) await w.watch.look();
    assert.deepEqual([w.counts.listed, w.resumes], [3, []]);
  });

  test('resumes the profile in hand once it holds a session, by name or as the default', async () => {
    const named = watching({ writes: [true], listings: [[row('work', true)]] });
    await named.watch.look();
    assert.deepEqual(named.resumes, [[{ profile: 'work' }, 'work']]);
    const byDefault = watching({ writes: [true], listings: [[row('main', true, { default: true })]], resumed: { profile: null } });
    await byDefault.watch.look();
    assert.deepEqual(byDefault.resumes, [[{}, 'main']]);
  });

  test('a sign-in of another profile, or one held back after a refused sign-out, resumes nothing', async () => {
    const other = watching({ writes: [true], listings: [[row('work', true), row('home', true)]], earlier: [row('work', true), row('home', false)] });
    await other.watch.look();
    assert.deepEqual(other.resumes, []);
    const held = watching({ writes: [true, true], listings: [[row('work', true)], [row('work', false)]] });
    held.watch.holdBack('work');
    await held.watch.look();
    assert.deepEqual(held.resumes, []);
    await held.watch.look();
    assert.equal(held.watch.heldBack, null, 'released once seen without a session');
  });

  test('nothing is looked at while nothing may be resumed', async () => {
    const w = watching({ writes: [true], listings: [[row('work', true)]], resumed: null });
    await w.watch.look();
    assert.deepEqual([w.counts.listed, w.resumes], [0, []]);
  });
});

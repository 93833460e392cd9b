import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { ANSWER_AHEAD_MS, LOADER_LIMIT_MS, RoleMoveViews, SWITCH_UNANSWERED_MS } from '../../../desktop/ui/shell/role-move-views.js';

// Views over recording tabs, a market the test sets and timers the test runs.
function views({ apps = [] } = {}) {
  const log = [];
  const timers = [];
  let now = 0;
  const open = [...apps];
  const market = { answered: false, leftOut: new Set(), unreadable: [], summary: null, hasLeftOut: (p, n) => market.leftOut.has(`${p}/${n}`) };
  const tabs = {};
  for (const name of ['cover', 'uncover', 'roleLeft', 'repoint', 'notReloaded', 'revealNewPages']) tabs[name] = () => log.push(name);
  tabs.closeAppsWhere = (gone) => {
    const closed = open.filter((a) => gone(a)).map((a) => a.label);
    log.push(`close ${closed.join(',')}`);
    return closed;
  };
  let homeRead = null;
  const v = new RoleMoveViews({
    tabs,
    coverHome: (c) => log.push(c ? 'cover home' : 'uncover home'),
    readHome: () => new Promise((r) => (homeRead = r)),
    market,
    say: (text, options) => log.push(['say', text, Boolean(options?.isError)]),
    after: (ms, run) => timers.push({ at: now + ms, run }),
  });
  const advance = (ms) => {
    now += ms;
    for (const t of timers.filter((x) => x.at <= now && !x.done)) {
      t.done = true;
      t.run();
    }
  };
  const tick = () => new Promise((r) => setImmediate(r));
  const homeAnswers = async () => {
    await tick();
    homeRead();
    await tick();
  };
  return { v, log, market, advance, tick, homeAnswers, take: () => log.splice(0) };
}

const app = (name) => ({ project: 'p', name, label: name.toUpperCase() });

describe('RoleMoveViews', () => {
  test('pick, role-changed, then the answer: the answer changes nothing; left-out tabs close in one line', async () => {
    const t = views({ apps: [app('a'), app('b')] });
    t.v.switchStarted();
    assert.deepEqual(t.take(), ['cover', 'cover home']);
    t.v.moved({ roleName: 'Admin', said: null });
    await t.tick();
    assert.deepEqual(t.take(), ['roleLeft', 'repoint', 'cover home']);
    t.v.switchAnswered();
    assert.deepEqual(t.take(), []);
    t.market.answered = true;
    t.market.leftOut.add('p/b');
    await t.homeAnswers();
    assert.deepEqual(t.take(), ['close B', ['say', 'Closed B: Admin cannot see it.', false], 'uncover home', 'revealNewPages', 'uncover home']);
  });

  test('pick and answer: no move within 500 ms uncovers, nothing reloaded; a move within it proceeds', async () => {
    const t = views();
    t.v.switchStarted();
    t.v.switchAnswered();
    t.take();
    t.advance(ANSWER_AHEAD_MS);
    assert.deepEqual(t.take(), ['uncover', 'uncover home', 'notReloaded']);

    const u = views();
    u.v.switchStarted();
    u.v.switchAnswered();
    u.advance(ANSWER_AHEAD_MS - 1);
    u.v.moved({ roleName: 'R' });
    u.take();
    u.advance(1);
    assert.deepEqual(u.take(), [], 'the answer-ahead wait no longer counts');
  });

  test('a refusal uncovers as it was; a switch unanswered for eight minutes blanks the frames, Home stays covered', () => {
    const t = views();
    t.v.switchStarted();
    t.take();
    t.v.switchRefused();
    assert.deepEqual(t.take(), ['uncover', 'uncover home']);
    t.v.switchRefused();
    assert.deepEqual(t.take(), [], 'a refusal with no switch running is ignored');

    t.v.switchStarted();
    t.take();
    t.advance(SWITCH_UNANSWERED_MS);
    assert.deepEqual(t.take(), ['roleLeft', 'notReloaded']);
  });

  test('a listing that never answers: Home and the new pages show at 15 s, the not-reloaded line 15 s later', async () => {
    const t = views({ apps: [app('a')] });
    t.v.moved({ roleName: 'R' });
    await t.tick();
    t.take();
    t.advance(LOADER_LIMIT_MS);
    assert.deepEqual(t.take(), ['uncover home', 'revealNewPages']);
    t.advance(LOADER_LIMIT_MS);
    assert.deepEqual(t.take(), ['uncover', 'uncover home', 'notReloaded']);
    // A read answering later still closes what the role cannot see.
    t.market.answered = true;
    t.market.leftOut.add('p/a');
    await t.homeAnswers();
    assert.deepEqual(t.take()[0], 'close A');
  });

  test('a failed listing closes nothing; leaving mid-move stops every later close', async () => {
    const t = views({ apps: [app('a')] });
    t.v.moved({ roleName: 'R' });
    t.market.answered = true; // a failed read leaves nothing out
    await t.homeAnswers();
    assert.deepEqual(t.take().filter((x) => typeof x === 'string' && x.startsWith('close')), ['close ']);

    const u = views({ apps: [app('a')] });
    u.v.moved({ roleName: 'R' });
    u.v.left();
    u.market.answered = true;
    u.market.leftOut.add('p/a');
    await u.homeAnswers();
    u.advance(LOADER_LIMIT_MS * 3);
    assert.ok(!u.log.some((x) => typeof x === 'string' && x.startsWith('close')), u.log.join());
  });

  test('three tabs left out under a move asked elsewhere: one line; unreadable projects make it an error', async () => {
    const said = 'Your role was switched outside this window. Brevora reconnected in the new role.';
    for (const [unreadable, tail, isError] of [
      [[], '', false],
      [[{ project: 'q' }], ' Some projects could not be read.', true],
    ]) {
      const t = views({ apps: [app('a'), app('b'), app('c')] });
      t.v.moved({ roleName: 'Viewer', said });
      t.market.answered = true;
      t.market.unreadable = unreadable;
      t.market.summary = 'Some projects could not be read.';
      for (const n of ['a', 'b', 'c']) t.market.leftOut.add(`p/${n}`);
      await t.homeAnswers();
      const lines = t.log.filter((x) => Array.isArray(x));
      assert.deepEqual(lines, [['say', `${said} Closed A, B and C: Viewer cannot see them.${tail}`, isError]]);
    }
  });

  test('leaving the connection uncovers every tab and Home, whatever was under way', () => {
    const CASES = [
      ['a switch unanswered', (v) => v.switchStarted()],
      ['a move unsettled', (v) => v.moved({ roleName: 'R' })],
      ['nothing', () => {}],
    ];
    for (const [name, before] of CASES) {
      const t = views({ apps: [app('a')] });
      before(t.v);
      t.take();
      t.v.left();
      assert.deepEqual(t.take(), ['revealNewPages', 'uncover', 'uncover home', 'notReloaded'], name);
      t.advance(SWITCH_UNANSWERED_MS);
      assert.deepEqual(t.take(), [], name);
    }
  });
});

import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { RoleChange } from '../../../desktop/ui/shell/role-change.js';
import { RoleChoice } from '../../../desktop/ui/shell/role-choice.js';
import { ROLES_RETRY_MS, RoleSwitcher } from '../../../desktop/ui/shell/role-switcher.js';

const answer = { roles: [{ id: 1, name: 'Analyst' }, { id: 2, name: 'Admin' }], current_role_id: 1 };

describe('RoleChoice and RoleChange', () => {
  test('a current role not listed marks nothing and leaves every role pickable; one switch at a time', () => {
    const choice = RoleChoice.of({ roles: answer.roles, current_role_id: 9 });
    assert.deepEqual([choice.current, choice.roles.map((r) => r.isCurrent)], [null, [false, false]]);
    assert.ok(choice.switching(1) && choice.switching(2));
    const listed = RoleChoice.of(answer);
    assert.equal(listed.switching(1), null, 'the current role');
    assert.equal(listed.switching(7), null, 'not listed');
    assert.equal(listed.switching(2).switching(2), null, 'a switch under way');
    assert.deepEqual(listed.switching(2).movedTo(2).current, { id: 2, name: 'Admin' });
    assert.deepEqual(RoleChoice.of({ roles: 'x' }).roles, []);
  });

  test('sentences', () => {
    const names = ['A', 'B', 'C', 'D', 'E'];
    assert.equal(RoleChange.closedSentence(['A'], 'Admin'), 'Closed A: Admin cannot see it.');
    assert.equal(RoleChange.closedSentence(names.slice(0, 2), null), 'Closed A and B: this role cannot see them.');
    assert.equal(RoleChange.closedSentence(names.slice(0, 3), 'R'), 'Closed A, B and C: R cannot see them.');
    assert.equal(RoleChange.closedSentence(names.slice(0, 4), 'R'), 'Closed A, B, C and 1 more: R cannot see them.');
    assert.equal(RoleChange.closedSentence(names, 'R'), 'Closed A, B, C and 2 more: R cannot see them.');
    for (const [refusal, said] of [
      [{ reason: 'role_not_held' }, 'You no longer hold the role R.'],
      [{ reason: 'unreachable' }, 'Could not switch to the role R: the Brevora server could not be reached.'],
      [{ reason: 'gate_closed' }, 'Could not switch to the role R while an update is installing.'],
      [{ reason: 'failed', message: 'm' }, 'Could not switch to the role R: m'],
      [{}, 'Could not switch to the role R.'],
    ]) {
      assert.equal(RoleChange.refusedSentence(refusal, 'R'), said);
    }
    assert.equal(RoleChange.statusSentence({ started_in_this_window: true }), null);
  });
});

function harness({ list, switchTo }) {
  const said = [];
  const log = [];
  const timers = [];
  const shown = [];
  const switcher = new RoleSwitcher({
    roles: { list, switchTo },
    roleMenu: { show: (c) => shown.push(c) },
    say: (text, options = {}) => said.push([text, options.isError ?? false]),
    record: (m) => log.push(m),
    onSwitching: () => log.push('switching'),
    onRefused: () => log.push('refused'),
    onSwitched: () => log.push('switched'),
    after: (ms, run) => timers.push({ ms, run }),
  });
  return { switcher, said, log, timers, shown };
}

describe('RoleSwitcher', () => {
  test('a failed read is logged and retried after 30 s until one succeeds; later failures are not retried', async () => {
    let fail = true;
    const h = harness({
      list: async () => {
        if (fail) throw new Error('down');
        return RoleChoice.of(answer);
      },
    });
    await h.switcher.offer();
    assert.deepEqual([h.log, h.timers.map((t) => t.ms)], [['could not read the roles: down'], [ROLES_RETRY_MS]]);
    fail = false;
    h.timers.shift().run();
    await new Promise((r) => setImmediate(r));
    assert.equal(h.shown.at(-1).current.name, 'Analyst');
    fail = true;
    await h.switcher.offer();
    assert.equal(h.timers.length, 0);
  });

  test('role-changed heard before the switch answers: the answer does not clear the bar; leaving drops the answer', async () => {
    let answerSwitch;
    const h = harness({ list: async () => RoleChoice.of(answer), switchTo: () => new Promise((r) => (answerSwitch = r)) });
    await h.switcher.offer();
    const pending = h.switcher.switchTo(2);
    assert.deepEqual(h.said.at(-1), ['Switching to the role Admin…', false]);
    assert.equal(h.switcher.movedTo(2), 'Admin');
    answerSwitch({ switched: true });
    await pending;
    assert.deepEqual([h.said.length, h.log.at(-1)], [1, 'switched']);
    assert.equal(h.shown.at(-1).current.name, 'Admin');

    const again = h.switcher.switchTo(1);
    h.switcher.left();
    answerSwitch({ switched: false, reason: 'role_not_held' });
    await again;
    assert.equal(h.said.at(-1)[0], 'Switching to the role Analyst…', 'nothing said after leaving');
    assert.notEqual(h.log.at(-1), 'refused');
  });

  test('a refused switch stays, says why as an error and reads again', async () => {
    let reads = 0;
    const h = harness({
      list: async () => {
        reads += 1;
        return RoleChoice.of(answer);
      },
      switchTo: async () => ({ switched: false, reason: 'gate_closed' }),
    });
    await h.switcher.offer();
    await h.switcher.switchTo(2);
    assert.deepEqual(h.said.at(-1), ['Could not switch to the role Admin while an update is installing.', true]);
    assert.equal(h.shown.at(-1).current.name, 'Analyst');
    assert.equal(reads, 2);
  });
});

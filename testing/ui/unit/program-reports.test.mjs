import assert from 'node:assert/strict';
import { test } from 'node:test';
import { ProgramReports } from '../../../desktop/ui/shell/program-reports.js';

test('what the program’s set-up reports say', () => {
  for (const [payload, said] of [
    [{ configured: [], failed: [] }, null],
    [{}, null],
    [null, null],
    [{ configured: ['Claude Code', 'Cursor'] }, { text: 'Configured Claude Code, Cursor for brevora', isError: false }],
    [{ configured: ['Cursor'], failed: ['Zed'] }, { text: "Configured Cursor for brevora; couldn't configure Zed", isError: true }],
    [{ configured: 'not a list', failed: ['Zed', 'Helix'] }, { text: "couldn't configure Zed, Helix", isError: true }],
  ]) {
    assert.deepEqual(ProgramReports.agents(payload), said, JSON.stringify(payload));
  }
  for (const [payload, said] of [
    [{}, null],
    [null, null],
    [{ error: 'permission denied' }, { error: "Couldn't add brevora to your PATH: permission denied" }],
    [{ notice: 'Open a new terminal to use brevora.' }, { notice: 'Open a new terminal to use brevora.' }],
  ]) {
    assert.deepEqual(ProgramReports.path(payload), said, JSON.stringify(payload));
  }
});

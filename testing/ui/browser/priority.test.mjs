import assert from 'node:assert/strict';
import { readdirSync, readFileSync } from 'node:fs';
import { test } from 'node:test';
import { chromium } from 'playwright-core';
import { launchOptions } from '../harness/browser.mjs';

// The stat fields after the command's closing parenthesis: [1] the parent, [16] the nice value.
function statFields(path) {
  const stat = readFileSync(path, 'utf8');
  return stat.slice(stat.lastIndexOf(')') + 2).split(' ');
}

// Every process of the browser started with `marker`, its helpers included.
function browserProcesses(marker) {
  const all = [];
  for (const pid of readdirSync('/proc').filter((name) => /^\d+$/.test(name))) {
    try {
      all.push({ pid, parent: statFields(`/proc/${pid}/stat`)[1], cmdline: readFileSync(`/proc/${pid}/cmdline`, 'utf8') });
    } catch {}
  }
  const ours = new Set(all.filter((p) => p.cmdline.includes(marker)).map((p) => p.pid));
  for (let grew = true; grew; ) {
    grew = false;
    for (const p of all) {
      if (!ours.has(p.pid) && ours.has(p.parent)) grew = ours.add(p.pid) && true;
    }
  }
  return [...ours];
}

// A browser that raises its threads above the rest of the suite starves, on a small machine, the
// tests whose programs must answer within set limits.
test('the browser the page tests drive runs no thread above the priority of the rest of the suite', { timeout: 120000 }, async () => {
  const marker = `--brevora-priority-check=${process.pid}`;
  const options = launchOptions();
  options.args.push(marker);
  const browser = await chromium.launch(options);
  try {
    const page = await browser.newPage();
    await page.goto('data:text/html,<p>drawn</p>');
    assert.equal(await page.textContent('p'), 'drawn');
    const processes = browserProcesses(marker);
    assert.ok(processes.length >= 2, `the browser and its helpers were found: ${processes}`);
    const raised = [];
    for (const pid of processes) {
      let threads = [];
      try {
        threads = readdirSync(`/proc/${pid}/task`);
      } catch {}
      for (const tid of threads) {
        try {
          const nice = Number(statFields(`/proc/${pid}/task/${tid}/stat`)[16]);
          if (nice < 0) raised.push(`${pid}/${tid} at ${nice}`);
        } catch {}
      }
    }
    assert.deepEqual(raised, []);
  } finally {
    await browser.close();
  }
});

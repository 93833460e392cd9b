// The page itself (index.html) over the fake bridge, for the tests of its screens: answers a first
// start can rely on, and ways to wait for what a person would see.
export const HANDSHAKE = Object.freeze({
  base_url: 'http://127.0.0.1:4100',
  port: 4100,
  catalog: null,
  log: null,
  endpoint: 'https://api.acme.example',
  profile: 'work',
});

export const ROWS = Object.freeze([
  { name: 'work', endpoint: 'https://api.acme.example', token_store: 'session', default: true, terminal_signed_in: true },
  { name: 'lab', endpoint: 'https://lab.acme.example', token_store: 'session', default: false, terminal_signed_in: false },
]);

// Everything the shell reads once it is up, so a test sets only what it is about.
export function shellAnswers(fb, { handshake, rows }) {
  fb.answer('list_profiles', rows);
  fb.answer('list_roles', { roles: [{ id: 1, name: 'Analyst' }, { id: 2, name: 'Admin' }], current_role_id: 1 });
  fb.answer('current_user', { user: { name: 'Ada Lovelace' } });
  fb.answer('list_all_apps', { apps: [] });
  fb.answer('launchpad', { launchpad: { revision: 1, root: { kind: 'folder', id: 'root', name: '', children: [] } }, limits: { depth: 3, entries: 500, name: 60 }, owner: { name: 'Ada Lovelace' } });
  fb.answer('record_app_log', null);
  fb.answer('note_sessions_seen', null);
  fb.answer('sessions_written', false);
  fb.answer('disconnect', null);
  fb.answer('sign_out', null);
  if (handshake) fb.answer('start_server', handshake);
}

export async function openPage(h, { setup = null, setupArg = null, ...options } = {}) {
  const composed = new Function(
    'fb',
    'arg',
    `(${shellAnswers.toString()})(fb, arg.base); ${setup ? `(${setup.toString()})(fb, arg.own);` : ''}`,
  );
  return h.page({ path: '/', setup: composed, setupArg: { base: { handshake: null, rows: ROWS }, own: setupArg }, ...options });
}

// The page with a first start that answers: it boots straight into the shell.
export function openShell(h, options = {}) {
  return openPage(h, { ...options, setup: (fb, hs) => fb.answer('start_server', hs), setupArg: HANDSHAKE });
}

export function visibleScreen(page) {
  return page.evaluate(() => ['connect', 'booting', 'shell'].filter((id) => !document.getElementById(id).hidden));
}

export async function waitForScreen(page, id) {
  await page.waitForFunction((id) => !document.getElementById(id).hidden && ['connect', 'booting', 'shell'].filter((s) => !document.getElementById(s).hidden).length === 1, id);
}

export function callsOf(page, command) {
  return page.evaluate((command) => window.__fakeBridge.callsOf(command), command);
}

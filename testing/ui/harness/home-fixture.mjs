// A launchpad and an account's apps for the tests of Home: folders at two depths, a folder holding
// more apps than its tile shows, a pin the profile cannot see, and apps in several states.
const role = (name, is_system = false) => ({ name, is_system });
const person = (id, name, you = false) => ({ id, name, you });
let nextId = 1;
const app = (project, name, extra = {}) => ({
  project,
  project_id: extra.project_id ?? nextId++,
  name,
  path: `app/${name}`,
  owner_role: role('Analysts'),
  created_by: person(2, 'Grace Hopper'),
  status: 'LOCAL',
  error: null,
  git_enabled: false,
  default_branch: null,
  has_thumbnail: false,
  has_readme: false,
  description: null,
  business_contact: null,
  technical_contact: null,
  ...extra,
});

export const APPS = [
  app('sales', 'index.html', { project_id: 11, status: 'ACTIVE', git_enabled: true, default_branch: 'main', has_readme: true, created_by: person(1, 'Ada Lovelace', true), description: 'Weekly sales by region', business_contact: 'sales-ops@acme.example' }),
  app('sales', 'q3-report.html', { project_id: 11 }),
  app('operations', 'index.html', { owner_role: role('Operations') }),
  app('operations', 'board.html', { owner_role: role('Operations'), status: 'CLONING', git_enabled: true }),
  app('finance', 'index.html', { owner_role: role('Finance'), created_by: person(3, null) }),
  app('finance', 'ledger.html', { owner_role: role('Finance'), status: 'ARCHIVED', git_enabled: true }),
  app('people', 'index.html', { owner_role: null, created_by: null }),
  app('marketing', 'index.html', { owner_role: role('PLATFORM', true) }),
  app('marketing', 'campaign.html', { status: 'ERROR', git_enabled: true, error: 'the project folder is missing' }),
  app('forecast', 'index.html', {}),
  app('inventory', 'index.html', {}),
];

const pinOf = (id, a) => ({ kind: 'pin', id, project_id: a.project_id, path: a.path, project: a.project, owner_role: a.owner_role?.name ?? null });
const folder = (id, name, children) => ({ kind: 'folder', id, name, children });

export const ROOT = folder('root', '', [
  folder('f-reports', 'Reports', APPS.slice(0, 8).map((a, i) => pinOf(`p-r${i}`, a))),
  folder('f-ops', 'Operations', [folder('f-daily', 'Daily', [pinOf('p-d0', APPS[3])]), pinOf('p-o0', APPS[2])]),
  folder('f-empty', 'Ideas', []),
  pinOf('p-sales', APPS[0]),
  pinOf('p-forecast', APPS[9]),
  { kind: 'pin', id: 'p-gone', project_id: 99, path: 'app/retired.html', project: 'retired', owner_role: 'Archive' },
]);

export const LIMITS = { depth: 3, entries: 200, name: 40 };
export const answer = (revision, root, extra = {}) => ({ launchpad: { revision, root }, limits: LIMITS, owner: { name: 'Ada Lovelace' }, ...extra });

// Everything a test of Home hands its page's setup: the answers of the launchpad and the apps.
export const HOME = { apps: APPS, launchpad: answer(1, ROOT) };

// Runs in the page before any script: answers Home's two reads, and saves that land.
export function homeSetup(fb, home) {
  fb.answer('start_server', { base_url: 'http://127.0.0.1:4100', port: 4100, catalog: null, log: null, endpoint: 'https://api.acme.example', profile: 'work' });
  fb.answer('list_all_apps', { apps: home.apps });
  fb.answer('launchpad', home.launchpad);
  let revision = home.launchpad.launchpad.revision;
  window.__saves = [];
  window.__saveAnswer = null;
  const original = window.brevoraShell.invoke;
  window.brevoraShell.invoke = (command, args, options) => {
    if (command !== 'save_launchpad') return original(command, args, options);
    window.__saves.push(JSON.parse(JSON.stringify(args)));
    if (window.__saveAnswer) return Promise.resolve(window.__saveAnswer(args));
    revision += 1;
    return Promise.resolve({ launchpad: { revision, root: args.root }, limits: home.launchpad.limits, owner: home.launchpad.owner, saved: true });
  };
  fb.answer('app_readme', { readme: '# Sales\n\nWeekly **sales** by region, with the *targets* for each team.\n\n- Opens on the current week\n- Exports to CSV' });
  fb.answer('app_branches', { branches: [{ name: 'main', belongs_to: null }, { name: 'q3-targets', belongs_to: { id: 1, name: 'Ada Lovelace', you: true } }, { name: 'fix-totals', belongs_to: { id: 2, name: 'Grace Hopper', you: false } }] });
  fb.answer('app_thumbnail', { thumbnail: null });
}

export async function homeReady(page) {
  await page.waitForFunction(() => !document.getElementById('shell').hidden && document.querySelector('#launchpad-tiles .launchpad-folder, #app-list-rows tr, #launchpad-empty:not([hidden])'));
}

// An HTML5 drag in the page, by events: start on `from`, then over `over` at a share of its box
// along x; answers nothing. `drop` and `end` finish it.
export function dragOver(page, from, over, share = 0.5) {
  return page.evaluate(
    ({ from, over, share }) => {
      const source = document.querySelector(from);
      const target = document.querySelector(over);
      window.__dt = new DataTransfer();
      source.dispatchEvent(new DragEvent('dragstart', { bubbles: true, cancelable: true, dataTransfer: window.__dt }));
      const box = target.getBoundingClientRect();
      const init = { bubbles: true, cancelable: true, dataTransfer: window.__dt, clientX: box.left + box.width * share, clientY: box.top + box.height * share };
      target.dispatchEvent(new DragEvent('dragenter', init));
      const hover = new DragEvent('dragover', init);
      target.dispatchEvent(hover);
      window.__dragSource = source;
      return { accepted: hover.defaultPrevented, classes: target.className };
    },
    { from, over, share },
  );
}

export function dropOn(page, on, share = 0.5) {
  return page.evaluate(
    ({ on, share }) => {
      const target = document.querySelector(on);
      const box = target.getBoundingClientRect();
      const init = { bubbles: true, cancelable: true, dataTransfer: window.__dt, clientX: box.left + box.width * share, clientY: box.top + box.height * share };
      target.dispatchEvent(new DragEvent('dragover', init));
      target.dispatchEvent(new DragEvent('drop', init));
      window.__dragSource.dispatchEvent(new DragEvent('dragend', { bubbles: true, dataTransfer: window.__dt }));
    },
    { on, share },
  );
}

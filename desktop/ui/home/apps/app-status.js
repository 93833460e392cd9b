// What state an app's project is in, and where Home says it: on the git mark, as a badge, or not at
// all. `readable` is every view's answer to whether the app can be opened.
const STATES = {
  LOCAL: { label: 'Local', tone: 'muted', busy: false, quiet: true, git: false, description: 'The project has no git repository' },
  ACTIVE: { label: 'Active', tone: 'success', busy: false, quiet: true, git: true, description: 'The project is ready' },
  ERROR: { label: 'Error', tone: 'error', busy: false, quiet: false, git: true, description: 'The project reports an error' },
  PENDING: { label: 'Pending', tone: 'progress', busy: true, quiet: false, git: true, description: 'The project is being set up' },
  CLONING: { label: 'Cloning', tone: 'progress', busy: true, quiet: false, git: true, description: "The project's git repository is being cloned" },
  SYNCING: { label: 'Syncing', tone: 'progress', busy: true, quiet: false, git: true, description: 'The project is syncing with its git repository' },
  ARCHIVED: { label: 'Archived', tone: 'muted', busy: false, quiet: false, git: false, description: 'The project is archived' },
};
const UNKNOWN = { label: 'Unknown', tone: 'muted', busy: false, quiet: false, git: false, description: 'The project did not say what state it is in' };

function rowOf(app) {
  return Object.hasOwn(STATES, app?.status) ? STATES[app.status] : UNKNOWN;
}

export const AppStatus = {
  of(app) {
    const row = rowOf(app);
    const readable = app?.error == null;
    let said = null;
    if (app?.git_enabled && (row.git || !readable)) said = 'git';
    else if (!readable || !row.quiet) said = 'badge';
    const base = { readable, said };
    if (row.busy) {
      const description = readable ? row.description : `${row.description}, so its apps cannot be opened yet`;
      return { label: row.label, tone: row.tone, busy: true, description, ...base };
    }
    if (!readable) return { label: 'Error', tone: 'error', busy: false, description: `Brevora couldn't read this project: ${app.error}`, ...base };
    return { label: row.label, tone: row.tone, busy: row.busy, description: row.description, ...base };
  },

  gitMark(app) {
    if (!app?.git_enabled) return null;
    const status = AppStatus.of(app);
    if (status.said !== 'git') return { tone: 'muted', busy: false, says: 'Connected to git' };
    return {
      tone: status.tone,
      busy: status.busy,
      says: status.tone === 'success' ? 'Connected to git' : `Connected to git: ${status.label.toLowerCase()}`,
    };
  },
};

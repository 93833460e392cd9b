// What the Software update dialog and the header's notice say about an update state, decided from
// values alone. Every text is plain text, never markup.
const ACTIONS = {
  check: { kind: 'check', label: 'Check for updates', disabled: false },
  // Stands where the action will be, so nothing moves while a check runs.
  checking: { kind: 'checking', label: 'Checking…', disabled: true },
  download: { kind: 'download', label: 'Download update', disabled: false },
  install: { kind: 'install', label: 'Install update', disabled: false },
  retry: { kind: 'retry', label: 'Try again', disabled: false },
};

const UNAVAILABLE = {
  dev_build: ['Updates are off in a development build', null],
  linux_package: ['Brevora is updated by your package manager', null],
  not_installed: ['Move Brevora to your Applications folder to get updates', null],
  no_build_for_platform: ['No update is published for this computer', 'check'],
  not_published: ['No update has been published yet', 'check'],
};

const NOTICES = {
  available: 'Update available',
  downloading: 'Downloading update',
  ready: 'Install update',
  installing: 'Installing update',
};

const text = (value) => (value == null ? '' : String(value));

function restartSentence(openApps) {
  // Never names the apps: there may be many.
  return openApps > 0 ? 'Installing restarts Brevora and closes your open apps. Save your work first.' : 'Installing restarts Brevora.';
}

function failed(state) {
  const named = state.version == null ? 'The update' : `Version ${text(state.version)}`;
  const headline =
    state.stage === 'download'
      ? `${named} could not be downloaded`
      : state.stage === 'install'
        ? `${named} could not be installed`
        : 'Could not check for updates';
  return { headline, detail: state.reason == null ? null : text(state.reason), action: 'retry' };
}

function said(state, { openApps, formatTime }) {
  switch (state?.state) {
    case 'idle':
      return { action: 'check' };
    case 'checking':
      return { headline: 'Checking for updates…', action: 'checking' };
    case 'up_to_date':
      return { headline: 'Up to date', detail: `Checked ${formatTime(state.checked_at)}`, action: 'check' };
    case 'available':
      return { headline: `Version ${text(state.version)} is available`, detail: state.notes ? text(state.notes) : null, action: 'download' };
    case 'downloading':
      return { headline: `Downloading version ${text(state.version)}…`, progress: { received: Number(state.received) || 0, total: state.total ?? null } };
    case 'ready':
      return { headline: `Version ${text(state.version)} is ready to install`, detail: restartSentence(openApps), action: 'install', later: true };
    case 'installing':
      return { headline: `Installing version ${text(state.version)}…`, detail: 'Brevora restarts when it is done.', busy: true };
    case 'failed':
      return failed(state);
    case 'unavailable': {
      const [headline, action] = UNAVAILABLE[state.reason] ?? [null, 'check'];
      return { headline, action };
    }
    default:
      return { action: 'check' };
  }
}

export const UpdateOffer = {
  of(state, { running = '', openApps = 0, formatTime = (t) => text(t) } = {}) {
    const s = said(state, { openApps, formatTime });
    return {
      version: running ? `Version ${running}` : null,
      headline: s.headline ?? null,
      detail: s.detail ?? null,
      progress: s.progress ?? null,
      action: s.action ? { ...ACTIONS[s.action] } : null,
      later: s.later === true,
      busy: s.busy === true,
    };
  },

  // What the header says unasked; a check under way, or one that did not reach the feed, takes
  // back nothing already offered.
  notice(state, previous = null) {
    const kind = state?.state;
    if (kind in NOTICES) return NOTICES[kind];
    if (kind === 'failed' && (state.stage === 'download' || state.stage === 'install')) return 'Update available';
    if (kind === 'checking' || kind === 'failed') return previous;
    return null;
  },

  // The one state after which the program has stopped its local server.
  reconnects(state) {
    return state?.state === 'failed' && state.stage === 'install';
  },
};

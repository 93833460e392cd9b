// Composition root of the page: every part is built here once, handed what it needs, and wired to
// the program's events; only this module moves the window between the booting, connect and shell
// screens, following the connection through its whole life. No module imports it.
import { shellBridge } from './common/bridge.js';
import { el, spinner } from './common/dom.js';
import { FocusKeeper } from './common/focus-keeper.js';
import { Problem } from './common/problem.js';
import { ActionMenu } from './components/action-menu.js';
import { Modal } from './components/modal.js';
import { Popover } from './components/popover.js';
import { RefreshButton } from './components/refresh-button.js';
import { ScrollStrip } from './components/scroll-strip.js';
import { BrowserSession } from './connect/browser-session.js';
import { ConnectScreen } from './connect/connect-screen.js';
import { ProfileOptions } from './connect/profile-options.js';
import { Profiles } from './connect/profiles.js';
import { AppOpener } from './app-tabs/app-opener.js';
import { AppRequests } from './app-tabs/app-requests.js';
import { HomePage } from './home/home-page.js';
import { BootingLine } from './shell/booting-line.js';
import { ConnectionIdentity } from './shell/connection-identity.js';
import { ConnectionInHand } from './shell/connection-in-hand.js';
import { ConnectionUser } from './shell/connection-user.js';
import { CurrentUser } from './shell/current-user.js';
import { NoticeBar } from './shell/notice-bar.js';
import { ProfileMenu } from './shell/profile-menu.js';
import { ProgramReports } from './shell/program-reports.js';
import { RoleChange } from './shell/role-change.js';
import { RoleMenu } from './shell/role-menu.js';
import { RoleMoveViews } from './shell/role-move-views.js';
import { RoleSwitcher } from './shell/role-switcher.js';
import { Roles } from './shell/roles.js';
import { StatusBar } from './shell/status-bar.js';
import { Tabs } from './shell/tabs.js';
import { LogsHost } from './logs/logs-host.js';
import { LogsTab } from './logs/logs-tab.js';
import { MachineSettings } from './settings/machine-settings.js';
import { UpdateAnnouncer } from './updates/update-announcer.js';
import { UpdateNotice } from './updates/update-notice.js';
import { UpdateOffer } from './updates/update-offer.js';
import { UpdateReader } from './updates/update-reader.js';
import { UpdateStatus } from './updates/update-status.js';
import { UpdatesDialog } from './updates/updates-dialog.js';
import { Theme } from './shell/theme.js';
import { ThemeToggle } from './shell/theme-toggle.js';

const SCREENS = ['connect', 'booting', 'shell'];
const { invoke, listen, version } = shellBridge();
const clock = globalThis;
const after = (ms, run) => clock.setTimeout(run, ms);

// Storage refused (a locked-down profile) costs only remembered choices.
function pageStorage() {
  try {
    const s = globalThis.localStorage;
    s.getItem('brevora-theme');
    return s;
  } catch {
    const kept = new Map();
    return { getItem: (k) => kept.get(k) ?? null, setItem: (k, v) => kept.set(k, String(v)), removeItem: (k) => kept.delete(k) };
  }
}

function record(message) {
  invoke('record_app_log', { message: String(message) }).catch(() => {});
}

const page = { handshake: null, roleMoves: 0 };
const shellUp = () => page.handshake !== null;

function showScreen(name) {
  for (const id of SCREENS) el(id).hidden = id !== name;
}

// What the window shows now, for a keyboard that lost its place: the stand-alone log over any
// screen, else the connect screen, else the shell's pane on show.
function shownView() {
  if (!el('logs-standalone').hidden) return el('logs-standalone');
  if (!el('connect').hidden) return el('connect');
  if (!el('shell').hidden) return el('tabviews').querySelector(':scope > .tabview.active');
  return null;
}

// --- the parts ---
new FocusKeeper({ view: shownView });
const bootingLine = new BootingLine(el('booting-said'));
const statusBar = new StatusBar({ spinner: el('status-spinner'), message: el('status-message'), copyMount: el('status-copy') });
const noticeBar = new NoticeBar();
noticeBar.element.id = 'notice-bar';
el('notice-bar').replaceWith(noticeBar.element);
const statusEndpoint = el('status-endpoint');
const shellFoot = new ResizeObserver(() => {
  const foot = document.querySelector('.statusbar').offsetHeight + noticeBar.element.offsetHeight;
  document.documentElement.style.setProperty('--shell-foot', `${foot}px`);
});
for (const bar of [document.querySelector('.statusbar'), noticeBar.element]) shellFoot.observe(bar);
for (const id of ['home-overlay', 'home-move-loader']) el(id).append(spinner());

const inHand = new ConnectionInHand();
const session = new BrowserSession({ invoke, listen });
const profiles = new Profiles({ invoke });
const connectionUser = new ConnectionUser({ currentUser: new CurrentUser({ invoke }), onKnown: () => drawConnection() });
const tabs = new Tabs({
  onChange: () => render(),
  strip: new ScrollStrip({ viewport: el('tab-scroll'), previous: el('tabs-previous'), next: el('tabs-next') }),
});
const storage = pageStorage();
const apps = new AppOpener({
  invoke,
  tabs,
  standingOf: (project, name) => home.market.appOf(project, name)?.default_branch ?? null,
  onDetails: (project, name) => {
    const app = home.market.appOf(project, name);
    if (app) home.details.open(app, { tab: 'details' });
  },
  say: (text, options) => statusBar.say(text, options),
  record,
});
const refreshButton = new RefreshButton({
  button: el('refresh-apps'),
  labels: { idle: 'Refresh apps', pending: 'Refreshing apps…', success: 'Apps refreshed', error: 'Refresh failed' },
  onRefresh: () => loadHome(),
});

const profileMenu = new ProfileMenu({
  mount: el('profile-menu'),
  switcher: new ActionMenu({ name: 'profile-switch' }),
  onTheme: (preference) => theme.choose(preference),
  onSettings: () => openSettings(),
  onSwitch: (profile) => switchProfile(profile),
  onSignOut: () => signOut(),
});
const themeToggle = new ThemeToggle({ mount: el('connect-theme'), onChoose: (preference) => theme.choose(preference) });
const theme = Theme.stored({
  storage,
  hasFrames: shellUp,
  onChange: (preference) => {
    profileMenu.reflectTheme(preference);
    themeToggle.reflect(preference);
  },
});
const home = new HomePage({
  invoke,
  storage,
  el,
  say: (text, options) => statusBar.say(text, options),
  instance: () => (page.handshake?.endpoint ? ConnectionIdentity.of(page.handshake).host : null),
  theme: { choices: Theme.CHOICES, value: () => theme.preference, choose: (preference) => theme.choose(preference) },
  onOpen: (project, name, branch, app) => apps.open(project, name, branch, app),
  onRead: () => {
    render();
    moveViews.appsRead();
  },
});
const appRequests = new AppRequests({ invoke, tabs, onError: (text) => statusBar.say(text, { isError: true }) });
window.addEventListener('message', (event) => appRequests.handle(event));

const moveViews = new RoleMoveViews({
  tabs,
  coverHome: (covered) => {
    el('home-move-loader').hidden = !covered;
    el('view-home').querySelector('.home-side').inert = covered;
  },
  readHome: async () => {
    home.forgetReading();
    await loadHome({ quiet: true });
  },
  market: home.market,
  say: (text, options) => statusBar.say(text, options),
  after,
});
const roleMenu = new RoleMenu({ mount: el('role-menu'), onRole: (roleId) => roleSwitcher.switchTo(roleId) });
const roleSwitcher = new RoleSwitcher({
  roles: new Roles({ invoke }),
  roleMenu,
  say: (text, options) => statusBar.say(text, options),
  record,
  onSwitching: () => moveViews.switchStarted(),
  onRefused: () => moveViews.switchRefused(),
  onSwitched: () => moveViews.switchAnswered(),
  after,
});

const logsHost = new LogsHost({
  tabs,
  tabKey: 'logs',
  panel: el('logs-standalone'),
  mount: el('logs-standalone-view'),
  back: el('logs-back'),
  shellUp,
  create: ({ visible }) => LogsTab.create({ document, invoke, tabKey: 'logs', visible }),
});
const machineSettings = new MachineSettings({ invoke, record });

const updateStatus = new UpdateStatus({ reader: new UpdateReader({ invoke, listen, version }), record });
const updatesDialog = new UpdatesDialog({
  status: updateStatus,
  modal: new Modal({ id: 'updates-modal', compact: true }),
  appTabs: () => tabs.appLabels(),
  formatTime: localTime,
});
const updateNotice = new UpdateNotice({ mount: el('update-notice'), onOpen: () => updatesDialog.open() });
new UpdateAnnouncer({ status: updateStatus, notice: updateNotice });
let reconnectedFrom = null;
updateStatus.onChange(() => {
  const { state } = updateStatus.latest;
  if (UpdateOffer.reconnects(state) && state !== reconnectedFrom) {
    reconnectedFrom = state;
    reconnectAfterUpdate();
  }
});

const forgetModal = new Modal({ id: 'forget-modal', compact: true, closable: false });
const connectScreen = new ConnectScreen({
  form: el('connect-form'),
  confirmForget: forgetModal,
  profiles,
  session,
  onConnect: (args) => connectWith(args),
  onSignedIn: (handshake) => enterSignedIn(handshake),
  reveal: () => showScreen('connect'),
});

// --- the connection ---
async function startServer(args) {
  const settled = inHand.starting(args?.profile ?? null);
  try {
    const handshake = await invoke('start_server', args ?? {});
    settled({ failed: false });
    return handshake;
  } catch (failure) {
    settled({ failed: true });
    throw failure;
  }
}

async function connectWith(args) {
  const handshake = await startServer(args);
  page.handshake = handshake;
  await enterShell();
}

function enterSignedIn(handshake) {
  page.handshake = handshake;
  return enterShell();
}

async function enterShell() {
  connectionUser.forget();
  connectionUser.follow(page.handshake);
  inHand.entered(page.handshake?.profile ?? null);
  connectScreen.left();
  logsHost.dismiss();
  showScreen('shell');
  statusBar.hide();
  drawConnection();
  offerProfiles();
  roleSwitcher.offer();
  render();
  await loadHome();
  statusBar.show();
}

async function offerProfiles() {
  const held = page.handshake;
  let rows = [];
  try {
    rows = await profiles.list();
  } catch (failure) {
    record(`could not list the profiles on this machine: ${Problem.saying(failure)}`);
  }
  if (page.handshake !== held || held === null) return;
  const options = new ProfileOptions(rows);
  profileMenu.offer(options.othersThan(held.profile ?? options.defaultName));
}

async function loadHome({ quiet = false } = {}) {
  connectionUser.readUnlessKnown();
  refreshButton.pending();
  const read = home.load({ quiet });
  render();
  const { settled, problem } = await read;
  if (settled) refreshButton.settled(problem ? Problem.saying(problem) : null);
  moveViews.appsRead();
  render();
}

function render() {
  tabs.render();
  drawConnection();
  el('home-overlay').hidden = !home.covered;
}

function drawConnection() {
  const handshake = page.handshake;
  if (!handshake || !handshake.endpoint) {
    statusEndpoint.textContent = '';
    statusEndpoint.classList.remove('error');
    return;
  }
  const identity = ConnectionIdentity.of(handshake, connectionUser.known);
  profileMenu.show(identity);
  // Connected or not is the listing's word: a launchpad that could not be read is Home's own
  // problem, said there, while the apps were still reached.
  const { text, failed } = identity.said(home.market.problem ?? null);
  statusEndpoint.textContent = text;
  statusEndpoint.title = text;
  statusEndpoint.classList.toggle('error', failed);
}

// What was opened over the page for this connection (Home's questions, picker and details, the
// shell's menus) goes with it; the program's own surfaces (the updates dialog, the forget question,
// the stand-alone log) are not the connection's and stay.
function closeConnectionSurfaces() {
  home.closeSurfaces();
  Popover.closeWithin(el('shell'));
}

// Runs once however many ask at a time; every asker gets what stopping the server refused, or null.
function tearDown() {
  return inHand.leave(async () => {
    // Closed before the server is asked to stop, so nothing opened for it answers meanwhile.
    closeConnectionSurfaces();
    roleSwitcher.left();
    moveViews.left();
    let refusal = null;
    try {
      await invoke('disconnect', {});
    } catch (failure) {
      refusal = failure ?? 'the local server would not stop';
    }
    page.handshake = null;
    connectionUser.forget();
    home.clear();
    tabs.closeAll();
    statusBar.hide();
    refreshButton.reset();
    statusEndpoint.textContent = '';
    statusEndpoint.classList.remove('error');
    statusBar.say(null);
    profileMenu.offer([]);
    render();
    return refusal;
  });
}

function showConnect(sent = {}) {
  bootingLine.listingProfiles();
  showScreen('booting');
  return connectScreen.open(sent);
}

async function signOut() {
  const profile = page.handshake?.profile ?? null;
  let refusal = null;
  try {
    await session.signOut();
  } catch (failure) {
    refusal = failure ?? 'the sign-out was refused';
  }
  await tearDown();
  await showConnect({ failure: refusal, profile, signOutRefused: refusal !== null });
}

async function switchProfile(profile) {
  bootingLine.switching(profile);
  showScreen('booting');
  const refusal = await tearDown();
  if (refusal !== null) {
    await showConnect({ failure: refusal, profile });
    return;
  }
  try {
    await connectWith({ profile });
  } catch (failure) {
    await showConnect({ failure, profile });
  }
}

function followServer(handshake, said, { restarted }) {
  page.handshake = handshake;
  connectionUser.follow(handshake);
  inHand.entered(handshake?.profile ?? null);
  statusBar.say(said);
  offerProfiles();
  roleSwitcher.offer();
  if (restarted) {
    tabs.repoint();
    loadHome({ quiet: true });
  }
  render();
}

// The program stopped its local server for an install that did not happen.
async function reconnectAfterUpdate() {
  statusBar.say('The update was not installed — reconnecting…', { loading: true });
  let handshake;
  try {
    handshake = await startServer();
  } catch {
    roleSwitcher.left();
    moveViews.left();
    await showConnect();
    return;
  }
  followServer(handshake, 'The update was not installed. Brevora is connected again.', { restarted: true });
}

function openSettings() {
  tabs.show({
    key: 'settings',
    label: 'Settings',
    title: 'Settings',
    build: () => machineSettings.view('settings'),
    refresh: () => machineSettings.refresh(),
  });
  machineSettings.refresh();
}

function localTime(time) {
  const at = new Date(time);
  return Number.isNaN(at.getTime()) ? String(time ?? '') : at.toLocaleString();
}

session.onEnded(async (ended) => {
  // An end always names its profile; one that does not is about nothing this window holds.
  if (ended.profile === null || !inHand.concerns(ended.profile)) return;
  if (inHand.isOn(ended.profile)) await tearDown();
  await showConnect({ ended });
}).catch(() => {});

session.onRoleChanged((change) => {
  if (!shellUp() || !inHand.isOn(change.handshake?.profile ?? null)) return;
  page.roleMoves += 1;
  const roleName = roleSwitcher.movedTo(change.role_id);
  const said = RoleChange.statusSentence(change);
  followServer(change.handshake, said, { restarted: false });
  moveViews.moved({ roleName, said });
}).catch(() => {});

session.onRoleChangeFailed(async (failed) => {
  if (!shellUp() || !inHand.isOn(failed.profile)) return;
  await tearDown();
  await showConnect({ failure: RoleChange.failureSentence(failed), profile: failed.profile });
}).catch(() => {});

listen('sidecar-restarted', ({ payload }) => {
  if (shellUp() && payload && typeof payload === 'object') followServer(payload, 'The local server restarted — reconnecting the open apps.', { restarted: true });
}).catch(() => {});
const textOf = (payload) => (typeof payload === 'string' ? payload : '');
listen('sidecar-exited', ({ payload }) => {
  if (shellUp()) statusBar.say(`The local server stopped (${textOf(payload)}) — restarting it…`, { loading: true });
}).catch(() => {});
listen('sidecar-failed', ({ payload }) => {
  if (!shellUp()) return;
  closeConnectionSurfaces();
  statusBar.say(`The local server stopped: ${textOf(payload)}. Reconnect to try again.`, { isError: true });
}).catch(() => {});

listen('show-logs', () => logsHost.open()).catch(() => {});
listen('show-settings', () => openSettings()).catch(() => {});
listen('check-updates', () => updatesDialog.open()).catch(() => {});
listen('agents-configured', ({ payload }) => {
  const report = ProgramReports.agents(payload);
  if (report) statusBar.report(report.text, { isError: report.isError });
}).catch(() => {});
listen('path-configured', ({ payload }) => {
  const report = ProgramReports.path(payload);
  if (report?.error) statusBar.report(report.error, { isError: true });
  else if (report?.notice) noticeBar.add(report.notice);
}).catch(() => {});

// Nothing the page itself fails at goes unrecorded; what carries an error is also said, so the
// user can copy it.
window.addEventListener('error', (event) => {
  record(`window error: ${event.message} (${event.filename}:${event.lineno})`);
  if (event.error) statusBar.say(Problem.saying(event.error), { isError: true });
});
window.addEventListener('unhandledrejection', (event) => {
  record(`unhandled rejection: ${Problem.saying(event.reason)}`);
  statusBar.say(Problem.saying(event.reason), { isError: true });
});

// --- boot ---
async function boot() {
  theme.apply();
  bootingLine.starting();
  showScreen('booting');
  connectScreen.watchSignIns();
  let handshake;
  try {
    handshake = await startServer();
  } catch (failure) {
    // Nothing stored to resume is the usual way here and says nothing; an unreachable server does.
    await showConnect({ failure: failure?.reason === 'unreachable' ? failure : null });
    return;
  }
  page.handshake = handshake;
  await enterShell();
}

boot();

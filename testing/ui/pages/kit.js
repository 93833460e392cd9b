// Every component of the kit on one page, for the browser tests and the screenshots. Components
// are reachable as `window.kit` so tests can drive them.
import { Clipboard } from '/common/clipboard.js';
import { answerButton, icon } from '/common/dom.js';
import { SortOrder } from '/common/sort-order.js';
import { StoredSize } from '/common/stored-size.js';
import { ActionMenu } from '/components/action-menu.js';
import { Alert } from '/components/alert.js';
import { Avatar } from '/components/avatar.js';
import { Checkbox } from '/components/checkbox.js';
import { Chip } from '/components/chip.js';
import { closeButton } from '/components/close-button.js';
import { CopyButton } from '/components/copy-button.js';
import { DetailList } from '/components/detail-list.js';
import { DetailSection } from '/components/detail-section.js';
import { Dropdown } from '/components/dropdown.js';
import { EmptyState } from '/components/empty-state.js';
import { EmptyValue } from '/components/empty-value.js';
import { FilterSearch } from '/components/filter-search.js';
import { HoverSwap } from '/components/hover-swap.js';
import { InfoTip } from '/components/info-tip.js';
import { ListTable } from '/components/list-table.js';
import { renderMarkdown } from '/components/markdown.js';
import { Modal } from '/components/modal.js';
import { Popover } from '/components/popover.js';
import { RefreshButton } from '/components/refresh-button.js';
import { ResizeEdge } from '/components/resize-edge.js';
import { ResourceBadge } from '/components/resource-badge.js';
import { ScrollStrip } from '/components/scroll-strip.js';
import { SearchBox } from '/components/search-box.js';
import { SettingsMenu } from '/components/settings-menu.js';
import { SidePanel } from '/components/side-panel.js';
import { StatusBadge } from '/components/status-badge.js';

const params = new URLSearchParams(location.search);
document.documentElement.setAttribute('data-theme', params.get('theme') ?? 'light');

// Animations the test finishes by hand, so a fade can be caught halfway.
class ManualMotion {
  constructor() {
    this.pending = [];
  }
  get wanted() {
    return true;
  }
  play() {
    return new Promise((done) => this.pending.push(done));
  }
  finishAll() {
    for (const done of this.pending.splice(0)) done();
  }
}

const events = [];
const log = (what) => events.push(what);
const root = document.getElementById('kit');
function section(title, ...nodes) {
  const s = document.createElement('section');
  s.className = 'kit-section';
  const h = document.createElement('h2');
  h.textContent = title;
  s.append(h, ...nodes);
  root.append(s);
  return s;
}
function row(...nodes) {
  const r = document.createElement('div');
  r.className = 'kit-row';
  r.append(...nodes);
  return r;
}
function button(text, className = '') {
  const b = document.createElement('button');
  b.type = 'button';
  b.textContent = text;
  if (className) b.className = className;
  return b;
}

async function loadSprite() {
  const html = await (await fetch('/index.html')).text();
  const doc = new DOMParser().parseFromString(html, 'text/html');
  document.body.prepend(document.adoptNode(doc.querySelector('svg.sprite')));
}

const kit = { events, SortOrder };
window.kit = kit;

// Buttons
const disabled = button('Disabled');
disabled.disabled = true;
const toolbarIcon = button('', 'ghost toolbar-icon-button');
toolbarIcon.append(icon('icon-settings', 'button-icon'));
toolbarIcon.setAttribute('aria-label', 'Settings');
section('Buttons', row(button('Primary'), disabled, button('Ghost', 'ghost'), button('Toolbar', 'ghost toolbar-button'), toolbarIcon));

// Menus
const actions = new ActionMenu({ name: 'kit-actions' });
const items = [
  { iconId: 'icon-pencil', label: 'Rename', act: () => log('rename') },
  { iconId: 'icon-pin', label: 'Pin', checked: true, act: () => log('pin') },
  { iconId: 'icon-trash', label: 'Delete', act: () => log('delete') },
];
const menuRow = document.createElement('div');
menuRow.className = 'kit-row';
menuRow.id = 'menu-row';
menuRow.textContent = 'A row with a menu';
menuRow.addEventListener('click', () => log('row'));
const rowTrigger = actions.trigger('More actions', items, { owner: menuRow });
rowTrigger.id = 'actions-trigger';
menuRow.append(rowTrigger);
actions.onContext(menuRow, 'More actions', () => items);
kit.actions = actions;
kit.emptyTrigger = actions.trigger('Nothing', []);
const emptyFnTrigger = actions.trigger('Nothing yet', () => []);
emptyFnTrigger.id = 'empty-fn-trigger';

// A menu with a second menu opened from inside it, as the profile menu opens its switcher.
const outerTrigger = button('Profile', 'ghost toolbar-button');
outerTrigger.id = 'outer-trigger';
outerTrigger.setAttribute('aria-haspopup', 'menu');
outerTrigger.setAttribute('aria-expanded', 'false');
const outer = new Popover({ className: 'floating-panel context-menu kit-outer', align: 'start' });
const switchButton = button('Switch profile', 'menu-item');
switchButton.id = 'switch-profile';
switchButton.setAttribute('role', 'menuitem');
switchButton.setAttribute('aria-haspopup', 'menu');
switchButton.setAttribute('aria-expanded', 'false');
const otherItem = button('Settings', 'menu-item');
otherItem.setAttribute('role', 'menuitem');
outer.element.append(switchButton, otherItem);
const inner = new Popover({ className: 'floating-panel context-menu kit-inner', align: 'start' });
for (const name of ['work', 'home']) {
  const b = button(name, 'menu-item');
  b.setAttribute('role', 'menuitem');
  inner.element.append(b);
}
outerTrigger.addEventListener('click', () => (outer.holds(outerTrigger) ? outer.close() : outer.open(outerTrigger)));
switchButton.addEventListener('click', () => {
  if (inner.holds(switchButton)) inner.close();
  else {
    inner.open(switchButton);
    inner.element.querySelector('button').focus();
  }
});
kit.outer = outer;
kit.inner = inner;

const dropdown = new Dropdown({ id: 'kit-dropdown', label: 'Profile', onChoose: (v) => log(`choose ${v}`) });
kit.dropdown = dropdown;
kit.dropdownOptions = (values) => values.map((v) => ({ value: v, label: v, note: `${v}.example.test` }));
dropdown.offer(kit.dropdownOptions(['alpha', 'beta', 'gamma']), 'beta');

const settingsMount = document.createElement('span');
new SettingsMenu({
  mount: settingsMount,
  label: 'View options',
  settings: [
    {
      label: 'Theme',
      options: [
        { value: 'light', label: 'Light', iconId: 'icon-sun' },
        { value: 'dark', label: 'Dark', iconId: 'icon-moon' },
      ],
      value: () => document.documentElement.getAttribute('data-theme'),
      onChange: (v) => document.documentElement.setAttribute('data-theme', v),
    },
  ],
});
section('Menus', menuRow, row(outerTrigger, emptyFnTrigger, settingsMount), dropdown.element);

// Search
const searchMount = document.createElement('div');
searchMount.className = 'search-box';
kit.searchBox = new SearchBox({ mount: searchMount, label: 'Search logs', placeholder: 'Search', onSearch: (t) => log(`search ${t}`) });
const filterMount = document.createElement('div');
kit.filter = new FilterSearch({
  mount: filterMount,
  label: 'Search apps',
  placeholder: 'Search apps',
  onSearch: (t) => log(`filter-search ${t}`),
  onChoose: (id, values) => log(`choose ${id} ${JSON.stringify(values)}`),
  onClear: () => log('clear'),
});
const facet = (id, label, noun, n) => ({
  id,
  label,
  noun,
  options: Array.from({ length: n }, (_, i) => ({ value: `${id}-${i}`, label: `${noun} ${i}` })),
});
kit.facet = facet;
kit.filter.offers([facet('owner', 'Owner', 'owner', 6), facet('creator', 'Creator', 'creator', 5)]);
section('Search', row(searchMount, filterMount));

// Surfaces
const modalMotion = new ManualMotion();
const modal = new Modal({ id: 'kit-modal', title: 'About this app', motion: modalMotion, onClose: () => log('modal closed') });
modal.show(Object.assign(document.createElement('p'), { textContent: 'A dialog over the page.' }));
modal.answeredBy(answerButton('ghost', 'Cancel', () => modal.close()), answerButton('', 'Open', () => modal.close()));
const second = new Modal({ id: 'kit-modal-2', title: 'A second question', compact: true, motion: modalMotion });
kit.modal = modal;
kit.secondModal = second;
kit.modalMotion = modalMotion;
const openModal = button('Open dialog', 'ghost toolbar-button');
openModal.id = 'open-modal';
openModal.addEventListener('click', () => modal.open());

const panelWidth = new StoredSize({ storage: localStorage, key: 'kit-panel-width', fallback: 320, min: 240, max: 560 });
const panel = new SidePanel({
  id: 'kit-panel',
  title: 'App details',
  width: panelWidth,
  tabs: [
    { key: 'about', label: 'About' },
    { key: 'branches', label: 'Branches' },
  ],
  onTab: (key) => {
    panel.showing(key);
    log(`tab ${key}`);
  },
  onClose: () => log('panel closed'),
  motion: new ManualMotion(),
});
panel.showing('about');
panel.show(Object.assign(document.createElement('p'), { textContent: 'Details of the app.' }));
kit.panel = panel;
const openPanel = button('Open panel', 'ghost toolbar-button');
openPanel.id = 'open-panel';
openPanel.addEventListener('click', () => panel.open());

const resizable = document.createElement('div');
resizable.className = 'kit-resizable';
resizable.id = 'kit-resizable';
const edge = new ResizeEdge({
  target: resizable,
  width: new StoredSize({ storage: localStorage, key: 'kit-edge-width', fallback: 240, min: 160, max: 480 }),
  edge: 'end',
  label: 'Resize the tree',
  className: 'kit-edge',
});
resizable.append(edge.element);
kit.edge = edge;
const tip = new InfoTip({ text: 'Where the cache is kept between launches.' });
section('Surfaces', row(openModal, openPanel, tip.element), resizable);

// Markdown
const md = document.createElement('div');
md.className = 'md';
md.append(
  renderMarkdown(
    '# Sales dashboard\nShows **weekly** totals with *filters* and `code`.\n\n- one\n- two\n\n| region | total |\n|---|---:|\n| north | 12 |\n\n```sql\nselect 1;\n```\n[docs](https://example.test/docs) <script>alert(1)</script>',
  ),
);
kit.md = md;
section('Markdown', md);

// Data displays
const table = new ListTable({
  columns: [
    { key: 'name', label: 'Name', sortable: true },
    { key: 'owner', label: 'Owner', sortable: true },
    { key: 'actions', label: 'Actions', labelHidden: true },
  ],
  onSort: (key) => {
    kit.order = kit.order.clicked(key);
    table.markSorted(kit.order);
    log(`sort ${key}`);
  },
});
kit.order = new SortOrder('name', false);
table.markSorted(kit.order);
for (const [name, owner] of [
  ['app2', 'You'],
  ['app10', 'Dana'],
]) {
  const tr = document.createElement('tr');
  for (const text of [name, owner]) tr.append(Object.assign(document.createElement('td'), { textContent: text }));
  tr.append(document.createElement('td'));
  table.rows.append(tr);
}
kit.table = table;
const details = new DetailList();
const cacheSwitch = document.createElement('input');
cacheSwitch.type = 'checkbox';
cacheSwitch.className = 'switch';
cacheSwitch.setAttribute('role', 'switch');
cacheSwitch.id = 'cache';
cacheSwitch.checked = true;
details.add({ label: 'Cache', value: cacheSwitch, info: 'Keeps results between launches.', control: cacheSwitch });
details.add({ label: 'Owner', value: ResourceBadge.user('You').element });
details.add({ label: 'Role', value: ResourceBadge.role({ name: 'analyst', is_system: true }).element });
details.add({ label: 'Branch', value: new Chip({ mark: 'icon-git-branch', label: 'main', then: 'icon-chevron-right', title: 'Open main', literal: true, onAct: () => log('chip') }).element });
details.add({ label: 'Made', value: new EmptyValue().element });
const detailSection = new DetailSection({ title: 'About', description: 'What this app is.' });
detailSection.append(details.element);
const badges = row(
  new StatusBadge({ label: 'Running', tone: 'success', title: 'Serving requests' }).element,
  new StatusBadge({ label: 'Starting', tone: 'progress', busy: true, title: 'Starting' }).element,
  new StatusBadge({ label: 'Failed', tone: 'error', title: 'Failed: port in use' }).element,
  new StatusBadge({ label: 'Stopped', tone: 'muted', title: 'Not running' }).element,
  new Avatar({ initials: 'DK', size: 'sm' }).element,
  new Avatar({ initials: 'DK', size: 'md' }).element,
  new Avatar({ initials: '?', size: 'lg', muted: true }).element,
);
const empty = new EmptyState({ action: { label: 'Refresh', act: () => log('empty action') } });
empty.says({ title: 'No apps yet', text: 'Apps you make or are given appear here.' });
section('Data', table.element, detailSection.element, badges, empty.element);

// Small controls
const checkOn = new Checkbox();
checkOn.reflect(true);
const refuses = { write: async () => false };
kit.failingCopy = new CopyButton({ text: () => 'abc', title: 'Copy endpoint', label: 'Copy', clipboard: refuses });
kit.failingCopy.element.id = 'copy-failing';
kit.copy = new CopyButton({ text: () => 'abc', title: 'Copy endpoint', clipboard: new Clipboard() });
const refreshButton = button('', 'ghost toolbar-icon-button');
kit.refresh = new RefreshButton({
  button: refreshButton,
  labels: { idle: 'Refresh apps', pending: 'Refreshing apps', success: 'Apps refreshed', error: 'Could not refresh' },
  onRefresh: () => log('refresh'),
});
const status = button('Waiting for approval…', 'ghost toolbar-button');
const swap = new HoverSwap({ status, actionLabel: 'Cancel', actionClassName: 'ghost toolbar-button', actionMark: 'icon-x', onAction: () => log('swap') });
swap.offer(true);
kit.swap = swap;
section(
  'Controls',
  row(new Checkbox().element, checkOn.element, kit.failingCopy.element, kit.copy.element, refreshButton, closeButton('', () => log('close')), swap.element),
  new Alert({ title: 'Could not connect', action: { label: 'Retry', act: () => log('retry') } }).says('the server did not answer'),
  new Alert({ tone: 'warning' }).says('the cache is almost full'),
  new Alert({ tone: 'info', announce: false }).says({}, 'Brevora is up to date.'),
);

// Scroll strip
const strip = document.createElement('div');
strip.className = 'kit-strip';
const previous = button('', 'ghost toolbar-icon-button');
previous.append(icon('icon-chevron-left', 'button-icon'));
previous.setAttribute('aria-label', 'Scroll left');
const next = button('', 'ghost toolbar-icon-button');
next.append(icon('icon-chevron-right', 'button-icon'));
next.setAttribute('aria-label', 'Scroll right');
const view = document.createElement('div');
view.className = 'kit-strip-view';
view.id = 'kit-strip';
for (const name of ['Launchpad', 'Sales', 'Logs']) view.append(Object.assign(document.createElement('span'), { textContent: name }));
strip.append(previous, view, next);
kit.strip = new ScrollStrip({ viewport: view, previous, next, motion: { wanted: false } });
kit.stripButtons = { previous, next };
section('Scroll strip', strip);

await loadSprite();
document.body.dataset.ready = 'true';

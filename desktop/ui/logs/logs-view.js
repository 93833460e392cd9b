// The Logs view's elements: a toolbar with the log's folder, a search and Refresh, and the log as
// a table. Log content (statements, stack traces, server error bodies) is always built as text.
import { Alert } from '../components/alert.js';
import { ListTable } from '../components/list-table.js';
import { RefreshButton } from '../components/refresh-button.js';
import { SearchBox } from '../components/search-box.js';

export const LOG_COLUMNS = [
  { key: 'source', label: 'Source', sortable: true },
  { key: 'stamp', label: 'Timestamp', sortable: true },
  { key: 'message', label: 'Message', sortable: true },
];

// The text with every occurrence of the search, compared without regard to case, in a mark.
function marked(text, search) {
  const nodes = [];
  if (!search) return [document.createTextNode(text)];
  const hay = text.toLowerCase();
  const needle = search.toLowerCase();
  let from = 0;
  for (let at = hay.indexOf(needle); at !== -1 && needle; at = hay.indexOf(needle, from)) {
    if (at > from) nodes.push(document.createTextNode(text.slice(from, at)));
    const mark = document.createElement('mark');
    mark.textContent = text.slice(at, at + needle.length);
    nodes.push(mark);
    from = at + needle.length;
  }
  if (from < text.length) nodes.push(document.createTextNode(text.slice(from)));
  return nodes;
}

export class LogsView {
  constructor({ document: doc = globalThis.document, tabKey }) {
    this.handledBy = { search: () => {}, sort: () => {}, scroll: () => {}, refresh: () => {} };
    this.element = doc.createElement('div');
    this.element.className = 'tabview logsview';
    this.element.dataset.tab = tabKey;

    const toolbar = doc.createElement('div');
    toolbar.className = 'page-toolbar';
    const title = doc.createElement('h2');
    title.className = 'page-title';
    title.textContent = 'Logs';
    this.path = doc.createElement('code');
    this.path.id = 'logs-path';
    this.path.className = 'logs-path';
    const actions = doc.createElement('div');
    actions.className = 'page-actions';
    const searchMount = doc.createElement('div');
    searchMount.className = 'search-box';
    this.search = new SearchBox({ mount: searchMount, label: 'Search the log', placeholder: 'Search the log…', onSearch: (text) => this.handledBy.search(text.trim()) });
    const button = doc.createElement('button');
    button.type = 'button';
    button.className = 'ghost toolbar-icon-button refresh-button';
    this.refreshButton = new RefreshButton({
      button,
      labels: { idle: 'Refresh the log', pending: 'Refreshing the log…', success: 'Log refreshed', error: 'Refresh failed' },
      onRefresh: () => this.handledBy.refresh(),
    });
    actions.append(searchMount, button);
    toolbar.append(title, this.path, actions);

    this.scroll = doc.createElement('div');
    this.scroll.id = 'logs-output';
    this.scroll.className = 'logs-scroll';
    this.scroll.addEventListener('scroll', () => this.handledBy.scroll());
    this.table = new ListTable({ columns: LOG_COLUMNS, onSort: (key) => this.handledBy.sort(key), className: 'logs-table', dense: true, ruled: true });
    this.table.rows.id = 'logs-rows';
    // Not announced: a failing poll would be read out every second.
    this.alert = new Alert({ tone: 'error', announce: false });
    this.alert.element.id = 'logs-trouble';
    this.alert.element.hidden = true;
    this.empty = doc.createElement('p');
    this.empty.id = 'logs-empty-note';
    this.empty.className = 'logs-empty-note muted';
    this.empty.hidden = true;
    this.scroll.append(this.table.element, this.alert.element, this.empty);
    this.element.append(toolbar, this.scroll);
    this.shown = 0;
  }

  metrics() {
    const { scrollTop, scrollHeight, clientHeight } = this.scroll;
    return { scrollTop, scrollHeight, clientHeight };
  }

  scrollTo(top) {
    this.scroll.scrollTop = top;
  }

  clearSearch() {
    this.search.reset();
  }

  refreshing() {
    this.refreshButton.pending();
  }

  refreshed(problem) {
    this.refreshButton.settled(problem);
  }

  showDirectory(directory) {
    const text = typeof directory === 'string' ? directory : '';
    this.path.textContent = text;
    this.path.title = text;
  }

  row(entry, search) {
    const tr = document.createElement('tr');
    for (const { key } of LOG_COLUMNS) {
      const td = document.createElement('td');
      td.className = `logs-col-${key}`;
      const value = entry?.[key];
      td.append(...marked(value == null ? '' : String(value), search));
      tr.append(td);
    }
    return tr;
  }

  // An ordinary poll adds a handful of lines: only those are built, at the end they join.
  show(entries, { search = '', extending = false } = {}) {
    const shown = this.shown;
    if (extending && shown > 0 && shown < entries.length) {
      const arrived = extending === 'end' ? entries.slice(shown) : entries.slice(0, entries.length - shown);
      const rows = arrived.map((e) => this.row(e, search));
      if (extending === 'end') this.table.rows.append(...rows);
      else this.table.rows.prepend(...rows);
    } else {
      this.table.rows.replaceChildren(...entries.map((e) => this.row(e, search)));
    }
    this.shown = entries.length;
    this.alert.element.hidden = true;
    this.empty.hidden = entries.length > 0;
    this.empty.textContent = search ? `Nothing in the log matches “${search}”.` : 'Nothing recorded yet.';
  }

  showError(error) {
    this.table.rows.replaceChildren();
    this.shown = 0;
    this.showTrouble(error);
  }

  showTrouble(error) {
    this.empty.hidden = true;
    this.alert.says(error, 'The log could not be read.');
    this.alert.element.hidden = false;
  }

  markSorted(order) {
    this.table.markSorted(order);
  }
}

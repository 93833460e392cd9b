// The Logs view's behaviour: it follows new entries once a second while anyone looks, pages older
// entries in as the reader reaches the older end, and keeps the reader's place. One read at a time.
import { Problem } from '../common/problem.js';
import { LogBuffer } from './log-buffer.js';
import { LogOrder } from './log-order.js';
import { LogReader } from './log-reader.js';
import { LogsView } from './logs-view.js';
import { ScrollEnds } from './scroll-ends.js';
import { SerialReads } from './serial-reads.js';

export const LOGS_POLL_MS = 1000;
export const SEARCH_SETTLE_MS = 150;

export class LogsTab {
  constructor({ reader, view, clock = globalThis, poll = LOGS_POLL_MS, visible = () => true }) {
    Object.assign(this, { reader, view, clock, pollMs: poll, visible });
    this.order = LogOrder.byNewest();
    this.buffer = new LogBuffer(this.order);
    this.ends = new ScrollEnds(this.order);
    this.reads = new SerialReads();
    this.search = '';
    this.interval = null;
    this.keystroke = null;
    this.reportNext = false;
  }

  static create({ document, invoke, tabKey, visible }) {
    const view = new LogsView({ document, tabKey });
    const tab = new LogsTab({ reader: new LogReader({ invoke }), view, visible });
    view.handledBy = tab.handlers();
    return tab;
  }

  get element() {
    return this.view.element;
  }

  handlers() {
    return {
      search: (text) => this.searched(text),
      sort: (column) => this.sorted(column),
      scroll: () => this.pageOlder(),
      refresh: () => this.refresh({ reported: true }),
    };
  }

  query() {
    return { search: this.search, order: this.order };
  }

  setOrder(order) {
    this.order = order;
    this.ends = new ScrollEnds(order);
    this.buffer.reorder(order);
  }

  open() {
    this.stopKeystroke();
    this.search = '';
    this.view.clearSearch();
    this.setOrder(LogOrder.byNewest());
    this.view.markSorted(this.order);
    this.view.show([], { search: '' });
    this.refresh();
    this.follow();
  }

  close() {
    if (this.interval !== null) this.clock.clearInterval(this.interval);
    this.interval = null;
    this.stopKeystroke();
  }

  stopKeystroke() {
    if (this.keystroke !== null) this.clock.clearTimeout(this.keystroke);
    this.keystroke = null;
  }

  follow() {
    if (this.interval !== null) this.clock.clearInterval(this.interval);
    // A tab in the background is not read, and a window nobody has in front does not wake the program.
    this.interval = this.clock.setInterval(() => {
      if (this.visible()) this.poll();
    }, this.pollMs);
  }

  // Every read passes here: a failure of a read that would replace the page empties it and says
  // the error; one that only adds shows the trouble beside the rows, which stay.
  async through(request, apply, { replaces }) {
    try {
      const page = await request();
      this.view.showDirectory(page?.directory);
      apply(page ?? {});
      return null;
    } catch (failure) {
      if (replaces) {
        this.buffer.clear();
        this.view.showError(failure);
      } else {
        this.view.showTrouble(failure);
      }
      return failure ?? 'The log could not be read.';
    }
  }

  // The anchor is gone: every later poll would ask from it and be told nothing, so the view would
  // sit there looking live.
  restart() {
    this.buffer.clear();
    this.reads.schedule(() => this.fullRead(false));
  }

  poll() {
    if (this.buffer.isEmpty()) return this.refresh({ jump: true });
    const atNewest = this.ends.atNewestEnd(this.view.metrics());
    const newest = this.buffer.newest();
    this.reads.ifIdle(() =>
      this.through(
        () => this.reader.after(newest.sequence, this.query()),
        (page) => {
          if (page.anchor_lost) return this.restart();
          if (LogBuffer.entriesOf(page).length === 0) {
            if (!this.view.alert.element.hidden) this.view.show(this.buffer.entries, { search: this.search, extending: false });
            return;
          }
          this.buffer.addNewer(page);
          this.view.show(this.buffer.entries, { search: this.search, extending: this.order.newerEnd });
          if (atNewest) this.view.scrollTo(this.ends.toNewest(this.view.metrics()));
        },
        { replaces: false },
      ),
    );
    return undefined;
  }

  refresh({ jump = true, reported = false } = {}) {
    if (reported) {
      this.reportNext = true;
      this.view.refreshing();
    }
    this.reads.whenFree(() => this.fullRead(jump));
  }

  // Whichever full read starts next answers a press of Refresh; polls, searches and sorts report
  // nothing, or an empty log would spin every second.
  async fullRead(jump) {
    const reports = this.reportNext;
    this.reportNext = false;
    const failure = await this.through(
      () => this.reader.newest(this.query()),
      (page) => {
        this.buffer.replace(page);
        this.view.markSorted(this.order);
        this.view.show(this.buffer.entries, { search: this.search });
        if (jump) this.view.scrollTo(this.ends.toNewest(this.view.metrics()));
      },
      { replaces: true },
    );
    if (reports) this.view.refreshed(failure === null ? null : Problem.saying(failure, 'The log could not be read.'));
  }

  pageOlder() {
    if (this.buffer.isEmpty() || !this.buffer.moreBefore) return;
    const metrics = this.view.metrics();
    if (!this.ends.atOlderEnd(metrics)) return;
    const before = this.ends.distanceFromBottom(metrics);
    const oldest = this.buffer.oldest();
    this.reads.ifIdle(() =>
      this.through(
        () => this.reader.before(oldest.sequence, this.query()),
        (page) => {
          if (page.anchor_lost) return this.restart();
          if (LogBuffer.entriesOf(page).length === 0) {
            this.buffer.moreBefore = false;
            return;
          }
          this.buffer.addOlder(page);
          this.view.show(this.buffer.entries, { search: this.search });
          this.view.scrollTo(this.ends.keepingPlace(this.view.metrics(), before));
        },
        { replaces: false },
      ),
    );
  }

  // Every keystroke is a query over the whole buffer: only the last within the pause is read.
  searched(text) {
    this.search = text;
    this.stopKeystroke();
    this.keystroke = this.clock.setTimeout(() => {
      this.keystroke = null;
      this.refresh();
    }, SEARCH_SETTLE_MS);
  }

  // Sorting is asked of the program over the whole log, never done on the page.
  sorted(column) {
    this.setOrder(this.order.clicked(column));
    this.view.markSorted(this.order);
    this.refresh();
  }
}

// The latest update state, followed from start-up so a failed install is heard with no dialog
// open. An answer is taken only when no other state was taken since it was asked: an older answer
// would put an older state back.
import { Problem } from '../common/problem.js';

const isState = (value) => value !== null && typeof value === 'object' && typeof value.state === 'string';

export class UpdateStatus {
  constructor({ reader, record }) {
    this.reader = reader;
    this.record = record;
    this.state = { state: 'idle' };
    this.running = '';
    this.taken = 0;
    this.listeners = [];
    this.checking = null;
    Promise.resolve(reader.onChange((state) => this.take(state))).catch(() => {});
    this.refresh();
    this.readVersion();
  }

  get latest() {
    return { state: this.state, running: this.running };
  }

  onChange(callback) {
    this.listeners.push(callback);
  }

  changed() {
    for (const listener of this.listeners) listener();
  }

  take(state) {
    if (!isState(state)) return;
    this.taken += 1;
    this.state = state;
    this.changed();
  }

  async answered(ask, failing) {
    const before = this.taken;
    try {
      const state = await ask();
      if (this.taken === before) this.take(state);
      return true;
    } catch (failure) {
      this.record(`${failing}: ${Problem.saying(failure)}`);
      return false;
    }
  }

  async readVersion() {
    try {
      this.running = String((await this.reader.running()) ?? '');
      this.changed();
    } catch (failure) {
      this.record(`could not read the app's version: ${Problem.saying(failure)}`);
    }
  }

  refresh() {
    return this.answered(() => this.reader.state(), 'could not read the update state');
  }

  check() {
    if (!this.checking) {
      this.checking = this.answered(() => this.reader.check(), 'could not check for updates').finally(() => {
        this.checking = null;
      });
    }
    return this.checking;
  }

  // The outcome of an attempt arrives as a state; the answer says only whether it ran.
  async attempt(ask, failing) {
    try {
      await ask();
      return true;
    } catch (failure) {
      this.record(`${failing}: ${Problem.saying(failure)}`);
      return false;
    }
  }

  download() {
    return this.attempt(() => this.reader.download(), 'could not download the update');
  }

  install() {
    return this.attempt(() => this.reader.install(), 'could not install the update');
  }
}

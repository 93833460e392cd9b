// The launchpad in hand: a change shows at once and is saved behind the reader, one save at a time,
// later changes riding on the next save. A save that fails or meets a newer version settles back
// on what is stored, so the screen never shows what was not kept.
import { Problem } from '../../common/problem.js';

export const CONFLICT = 'Your launchpad was changed in another window — this is that version.';

export class LaunchpadDocument {
  constructor({ store, onSettled = () => {}, say = () => {} }) {
    Object.assign(this, { store, onSettled, say });
    this.connection = 0;
    this.reset();
  }

  reset() {
    this.tree = null;
    this.saved = null;
    this.problem = null;
    this.saving = false;
    this.unsaved = false;
  }

  get owner() {
    return this.store.owner;
  }

  async load() {
    const connection = this.connection;
    try {
      const tree = await this.store.load();
      if (connection !== this.connection) return;
      this.tree = tree;
      this.saved = tree;
      this.problem = null;
      this.onSettled(tree);
    } catch (failure) {
      if (connection !== this.connection) return;
      this.tree = null;
      this.saved = null;
      this.problem = Problem.saying(failure, "Couldn't read your launchpad.");
    }
  }

  change(tree) {
    this.tree = tree;
    if (this.saving) {
      this.unsaved = true;
      return Promise.resolve();
    }
    return this.saveLoop();
  }

  async saveLoop() {
    const connection = this.connection;
    this.saving = true;
    try {
      do {
        this.unsaved = false;
        const { saved, tree } = await this.store.save(this.tree);
        if (connection !== this.connection) return;
        this.saved = tree;
        if (!saved) {
          this.settle(tree);
          this.say(CONFLICT, { isError: true });
          return;
        }
      } while (this.unsaved);
    } catch (failure) {
      if (connection !== this.connection) return;
      this.settle(this.saved);
      this.say(Problem.saying(failure, "Couldn't save your launchpad."), { isError: true });
    } finally {
      if (connection === this.connection) this.saving = false;
    }
  }

  settle(tree) {
    this.tree = tree;
    this.unsaved = false;
    this.onSettled(tree);
  }

  forget() {
    this.connection += 1;
    this.reset();
    this.store.forget();
  }
}

// One read of the log at a time. A poll or a lazy page is dropped while another read runs
// (another comes along); what the reader asked for is held for after it, the latest replacing any
// held before.
export class SerialReads {
  constructor() {
    this.reading = false;
    this.held = null;
    this.draining = false;
  }

  ifIdle(task) {
    if (this.reading) return false;
    this.run(task);
    return true;
  }

  whenFree(task) {
    if (this.reading) this.held = task;
    else this.run(task);
  }

  // From inside the running read: a task cannot await its own successor.
  schedule(task) {
    this.held = task;
  }

  async run(task) {
    await this.runOne(task);
    await this.drain();
  }

  // Each task owns its failure, so one that fails stops nothing after it.
  async runOne(task) {
    this.reading = true;
    try {
      await task();
    } catch {
      // The task said its own failure.
    } finally {
      this.reading = false;
    }
  }

  // Held tasks run one after another in a loop, never by recursion.
  async drain() {
    if (this.draining) return;
    this.draining = true;
    try {
      while (this.held && !this.reading) {
        const task = this.held;
        this.held = null;
        await this.runOne(task);
      }
    } finally {
      this.draining = false;
    }
  }
}

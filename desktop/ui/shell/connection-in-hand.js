// Which connection the window has in hand: the one the shell is on, the connects under way and the
// one that failed last. It tells a "session-ended" about this window from news about a connection
// already left, and makes a leave run once however many ask for it at a time.
const NONE = Symbol('no connection');

export class ConnectionInHand {
  constructor() {
    this.on = NONE;
    this.attempts = new Set();
    this.lastFailed = NONE;
    this.leaving = null;
  }

  starting(profile) {
    const attempt = { profile: profile ?? null };
    this.attempts.add(attempt);
    this.lastFailed = NONE;
    return ({ failed = false } = {}) => {
      if (!this.attempts.delete(attempt)) return;
      if (failed) this.lastFailed = attempt.profile;
    };
  }

  entered(profile) {
    this.on = profile ?? null;
    this.lastFailed = NONE;
  }

  // `tearDown` answers what stopping the connection refused, or null. It starts after a yield, so
  // even one that fails at once is the one running until it has settled.
  leave(tearDown) {
    this.on = NONE;
    if (this.leaving) return this.leaving;
    const running = Promise.resolve()
      .then(() => tearDown())
      .finally(() => {
        if (this.leaving === running) this.leaving = null;
      });
    this.leaving = running;
    return running;
  }

  isOn(profile) {
    return this.on !== NONE && this.on === (profile ?? null);
  }

  concerns(profile) {
    if (this.isOn(profile)) return true;
    for (const attempt of this.attempts) {
      if (attempt.profile === null || attempt.profile === profile) return true;
    }
    return this.lastFailed !== NONE && (this.lastFailed === null || this.lastFailed === profile);
  }
}

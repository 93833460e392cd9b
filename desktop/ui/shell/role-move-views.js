// What the views do while the session moves into another role: loaders over every app tab and
// over Home from the first word of a move, which app tabs the new role keeps, and when each
// loader ends. A page of the role left is never shown again, and every wait is bounded.
import { RoleChange } from './role-change.js';

export const LOADER_LIMIT_MS = 15000;
export const ANSWER_AHEAD_MS = 500;
export const SWITCH_UNANSWERED_MS = 480000;

export class RoleMoveViews {
  constructor({ tabs, coverHome, readHome, market, say, after }) {
    Object.assign(this, { tabs, coverHome, readHome, market, say, after });
    this.switchRunning = false;
    this.move = null;
    this.wait = null;
  }

  startWait(ms) {
    const token = {};
    this.wait = token;
    this.after(ms, () => {
      if (this.wait === token) this.waitEnded();
    });
  }

  settling() {
    return this.move !== null && !this.move.answered;
  }

  switchStarted() {
    this.switchRunning = true;
    this.tabs.cover();
    this.coverHome(true);
    this.startWait(SWITCH_UNANSWERED_MS);
  }

  switchRefused() {
    if (!this.switchRunning) return;
    this.switchRunning = false;
    this.wait = null;
    if (this.settling()) return this.keepSettling();
    this.tabs.uncover();
    this.coverHome(false);
  }

  switchAnswered() {
    if (!this.switchRunning) return;
    this.switchRunning = false;
    if (this.settling()) return this.keepSettling();
    this.startWait(ANSWER_AHEAD_MS);
  }

  keepSettling() {
    this.startWait(LOADER_LIMIT_MS);
    this.appsRead();
  }

  moved({ roleName = null, said = null } = {}) {
    this.switchRunning = false;
    const move = { roleName, said, homeRead: false, answered: false, held: true };
    this.move = move;
    this.tabs.roleLeft();
    this.tabs.repoint();
    this.coverHome(true);
    this.startWait(LOADER_LIMIT_MS);
    Promise.resolve()
      .then(() => this.readHome())
      .catch(() => {})
      .then(() => {
        move.homeRead = true;
        this.appsRead();
        this.mayUncoverHome();
      });
  }

  appsRead() {
    const move = this.move;
    if (!move || move.answered || this.switchRunning || !this.market.answered) return;
    move.answered = true;
    const closed = this.tabs.closeAppsWhere((app) => this.market.hasLeftOut(app.project, app.name));
    if (closed.length > 0) {
      const summary = this.market.unreadable?.length > 0 ? this.market.summary : null;
      const line = [move.said, RoleChange.closedSentence(closed, move.roleName), summary].filter(Boolean).join(' ');
      this.say(line, { isError: Boolean(summary) });
    }
    this.mayUncoverHome();
    if (move.held) this.release(move);
  }

  release(move) {
    move.held = false;
    this.tabs.revealNewPages();
    this.startWait(LOADER_LIMIT_MS);
  }

  mayUncoverHome() {
    const move = this.move;
    if (!this.switchRunning && move && move.homeRead && move.answered) this.coverHome(false);
  }

  waitEnded() {
    this.wait = null;
    if (this.switchRunning) {
      this.tabs.roleLeft();
      this.tabs.notReloaded();
      return;
    }
    if (this.move?.held) {
      this.coverHome(false);
      this.release(this.move);
      return;
    }
    this.tabs.uncover();
    this.coverHome(false);
    this.tabs.notReloaded();
  }

  // Nothing answers for the views any more: every loader goes, and a frame whose page was ended
  // says it was not reloaded rather than staying covered.
  left() {
    this.switchRunning = false;
    this.move = null;
    this.wait = null;
    this.tabs.revealNewPages();
    this.tabs.uncover();
    this.coverHome(false);
    this.tabs.notReloaded();
  }
}

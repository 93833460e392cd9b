// Notices a sign-in made outside the window (in a terminal, say) while the connect screen is up,
// and resumes the profile it brought in. It never reports: a failure of its commands counts as no
// write, or as a listing still owed.
import { ProfileOptions } from './profile-options.js';

export const LOOK_EVERY_MS = 2000;
// Enough for a command-line tool that was briefly busy, few enough that a broken one costs a few
// starts per write.
const LISTINGS_PER_WRITE = 3;

export class SignInElsewhereWatch {
  constructor({ session, profiles, resumedNow, listed, onListed = () => {}, onResume = () => {}, clock = globalThis }) {
    Object.assign(this, { session, profiles, resumedNow, listed, onListed, onResume, clock });
    this.timer = null;
    this.looking = false;
    this.heldBack = null;
    this.owed = 0;
  }

  get running() {
    return this.timer !== null;
  }

  start() {
    if (this.running) return;
    this.fromNow();
    this.timer = this.clock.setInterval(() => this.look(), LOOK_EVERY_MS);
  }

  stop() {
    if (this.timer !== null) this.clock.clearInterval(this.timer);
    this.timer = null;
    this.heldBack = null;
  }

  fromNow() {
    this.owed = 0;
    try {
      Promise.resolve(this.session.noteSessionsSeen()).catch(() => {});
    } catch {
      // Costs at most one listing later.
    }
  }

  holdBack(profile) {
    this.heldBack = profile;
  }

  async look() {
    if (this.looking || this.resumedNow() === null) return;
    this.looking = true;
    try {
      await this.lookOnce();
    } finally {
      this.looking = false;
    }
  }

  async lookOnce() {
    let written = false;
    try {
      written = await this.session.sessionsWritten();
    } catch {
      written = false;
    }
    if (written) this.owed = LISTINGS_PER_WRITE;
    if (this.owed <= 0) return;
    let rows;
    try {
      rows = await this.profiles.list();
    } catch {
      this.owed -= 1;
      return;
    }
    this.owed = 0;
    if (!this.running) return;
    if (this.resumedNow() === null) {
      this.owed = 1;
      return;
    }
    const earlier = this.listed();
    const now = new ProfileOptions(rows);
    this.onListed(now);
    if (this.heldBack !== null && !now.holdsSession(this.heldBack)) this.heldBack = null;
    const resumed = this.resumedNow();
    if (resumed === null) return;
    const name = resumed.profile ?? now.defaultName;
    if (name === null || !now.holdsSession(name) || name === this.heldBack) return;
    const gained = now.signedInSince(earlier);
    if (gained.length > 0 && !gained.includes(name)) return;
    this.onResume(name === now.defaultName ? {} : { profile: name }, name);
  }
}

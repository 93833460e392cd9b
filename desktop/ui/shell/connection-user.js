// The current user of the connection the window is on, as far as known. A read counts only for
// the connection it was asked on, so one landing after a profile switch never names the wrong
// person beside the new profile.
export class ConnectionUser {
  constructor({ currentUser, onKnown = () => {} }) {
    this.currentUser = currentUser;
    this.onKnown = onKnown;
    this.known = null;
    this.handshake = null;
    this.left = 0;
  }

  async readUnlessKnown() {
    if (this.known) return;
    const left = this.left;
    const user = await this.currentUser.read();
    if (!user || this.left !== left) return;
    this.known = user;
    this.onKnown(user);
  }

  follow(handshake) {
    const was = this.handshake;
    if (!was || !handshake || was.profile !== handshake.profile || was.endpoint !== handshake.endpoint) this.forget();
    this.handshake = handshake;
  }

  forget() {
    this.known = null;
    this.left += 1;
  }
}

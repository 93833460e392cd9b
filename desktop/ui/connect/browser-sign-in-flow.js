// The run of a browser sign-in on the connect card: starting it, the code shown large, the
// approval page opened three seconds later, cancelling, and where the keyboard goes meanwhile.
import { withoutUserinfo } from '../common/endpoint-text.js';
import { BrowserSignIn } from './browser-sign-in.js';

export const COUNTDOWN_SECONDS = 3;

export class BrowserSignInFlow {
  constructor({ session, card, body, fields, onSignedIn = () => {}, onChange = () => {}, clock = globalThis }) {
    Object.assign(this, { session, card, body, fields, onSignedIn, onChange, clock });
    this.signIn = BrowserSignIn.ready();
    this.pendingEnd = null;
    this.cancelling = false;
    this.timer = null;
    // A bridge that cannot listen leaves a sign-in that shows no code; it must not break the page.
    session.onCode((approval) => this.code(approval)).catch(() => {});
    session
      .onSwitchedTo((endpoint) => {
        if (!this.signIn.isWaiting) return;
        this.fields.showEndpoint(withoutUserinfo(endpoint));
        this.change(this.signIn.switchedTo(endpoint));
      })
      .catch(() => {});
  }

  noteEnd(ended) {
    this.pendingEnd = ended;
  }

  forgetEnd() {
    this.pendingEnd = null;
  }

  offer({ profile = '', endpoint = '' }) {
    const ended = this.pendingEnd;
    this.change(ended && ended.profile === profile ? BrowserSignIn.afterEnded(ended, { endpoint }) : BrowserSignIn.ready(profile, endpoint));
  }

  async start(request) {
    this.card.clearError();
    this.cancelling = false;
    this.change(this.signIn.next({ step: 'starting', profile: request.name, endpoint: request.endpoint, switched: false }));
    this.showWaiting();
    this.card.focusCancel();
    let handshake;
    try {
      handshake = await this.session.begin(request.args);
    } catch (failure) {
      this.card.busy(false);
      this.change(this.signIn.failed(failure));
      this.focusBoxes();
      return;
    }
    this.stopCountdown();
    this.card.busy(false);
    this.onSignedIn(handshake);
  }

  code(approval) {
    if (!this.signIn.takesCode) return;
    this.change(this.signIn.approving(approval));
    this.showWaiting();
    this.body.focus();
    this.startCountdown();
  }

  showWaiting() {
    if (this.cancelling) this.card.busy(true, 'Cancelling…');
    else this.card.busy(true, this.signIn.isApproving ? 'Waiting for approval…' : 'Starting the sign-in…', { cancellable: true });
  }

  startCountdown() {
    this.stopCountdown();
    let left = COUNTDOWN_SECONDS;
    this.body.countDown(left);
    this.timer = this.clock.setInterval(() => {
      left -= 1;
      if (left > 0) {
        this.body.countDown(left);
        return;
      }
      this.openPage();
    }, 1000);
  }

  stopCountdown() {
    if (this.timer !== null) this.clock.clearInterval(this.timer);
    this.timer = null;
    this.body.countDown(null);
  }

  async openPage() {
    this.stopCountdown();
    try {
      await this.session.openPage();
    } catch (failure) {
      this.card.fail(failure, "Couldn't open the approval page.");
    }
  }

  async cancel() {
    if (this.cancelling || !this.signIn.isWaiting) return;
    this.cancelling = true;
    this.stopCountdown();
    this.showWaiting();
    try {
      await this.session.cancel();
    } catch (failure) {
      this.cancelling = false;
      if (this.signIn.isWaiting) this.showWaiting();
      this.card.fail(failure, "Couldn't cancel the sign-in.");
    }
  }

  focus() {
    if (this.signIn.isWaiting) {
      if (this.body.takesFocus) this.body.focus();
      else this.card.focusCancel();
      return;
    }
    this.focusBoxes();
  }

  focusBoxes() {
    if (this.card.step?.isEntering) this.fields.focus();
    else this.card.focusSubmit();
  }

  change(signIn) {
    if (!signIn.isApproving) this.stopCountdown();
    this.signIn = signIn;
    this.body.show(signIn);
    this.onChange(signIn);
  }
}

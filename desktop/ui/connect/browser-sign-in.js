// One browser sign-in as an immutable value: ready, starting (waiting for the code), approving
// (the code is shown) or failed, with the one sentence that says why. Touches no element.
import { ConnectTrouble } from './connect-trouble.js';

export const SWITCHED_SENTENCE = 'Plain http works only for this computer, so this signs in over https.';

const ENDED_REASONS = new Set(['ended_by_server', 'not_saved', 'needs_sign_in']);

// One table for failed sign-ins and ended sessions, so a reason reads the same wherever it comes from.
export function reasonSentence(reason, { profile = '', endpoint = '', message = null } = {}) {
  switch (reason) {
    case 'denied':
      return 'You declined the sign-in.';
    case 'expired':
      return 'The code expired — start again.';
    case 'no_browser_sign_in':
      return 'This server does not offer browser sign-in. The desktop app needs a newer Brevora server.';
    case 'unreachable':
      return ConnectTrouble.couldNotReach(endpoint);
    case 'not_saved':
      return 'This computer could not keep the sign-in — try again.';
    case 'gate_closed':
      return 'Brevora is updating — try again in a moment.';
    case 'needs_sign_in':
      return `Sign in with your browser to use profile ${profile}.`;
    case 'ended_by_server':
      return `Your session for ${profile} ended — sign in again`;
    default:
      return message ? `The sign-in failed: ${message}` : 'The sign-in failed — try again.';
  }
}

const KNOWN_FAILURES = new Set(['denied', 'expired', 'no_browser_sign_in', 'unreachable', 'not_saved', 'gate_closed', 'needs_sign_in']);

export class BrowserSignIn {
  static ready(profile = '', endpoint = '', why = null) {
    return new BrowserSignIn({ step: 'ready', profile, endpoint, sentence: why });
  }

  static afterEnded(ended, { endpoint = '' } = {}) {
    const profile = typeof ended?.profile === 'string' ? ended.profile : '';
    const reason = ENDED_REASONS.has(ended?.reason) ? ended.reason : 'ended_by_server';
    return BrowserSignIn.ready(profile, endpoint, reasonSentence(reason, { profile, endpoint }));
  }

  constructor({ step, profile = '', endpoint = '', approval = null, sentence = null, unreachable = false, switched = false }) {
    Object.assign(this, { step, profile, endpoint, approval, sentence: sentence ?? null, unreachable, switched });
    Object.freeze(this);
  }

  next(changes) {
    return new BrowserSignIn({ step: this.step, profile: this.profile, endpoint: this.endpoint, switched: this.switched, ...changes });
  }

  starting() {
    return this.next({ step: 'starting' });
  }

  switchedTo(endpoint) {
    return new BrowserSignIn({ ...this, endpoint, switched: true, unreachable: false });
  }

  approving(approval) {
    const expiresAt = Number(approval?.expires_at);
    return this.next({
      step: 'approving',
      approval: { code: String(approval?.user_code ?? ''), expiresAt: Number.isFinite(expiresAt) ? expiresAt : null },
    });
  }

  failed(failure) {
    const reason = failure?.reason;
    if (reason === 'cancelled') return this.next({ step: 'ready' });
    const message = typeof failure?.message === 'string' && failure.message !== '' ? failure.message : null;
    const known = KNOWN_FAILURES.has(reason);
    let sentence = reasonSentence(known ? reason : 'failed', { profile: this.profile, endpoint: this.endpoint, message });
    if (this.switched) sentence = `${sentence} ${SWITCHED_SENTENCE}`;
    return this.next({ step: 'failed', sentence, unreachable: reason === 'unreachable' });
  }

  get isWaiting() {
    return this.step === 'starting' || this.step === 'approving';
  }

  get takesCode() {
    return this.step === 'starting';
  }

  get isApproving() {
    return this.step === 'approving';
  }

  get couldNotReach() {
    return this.unreachable;
  }

  get failure() {
    return this.step === 'failed' ? this.sentence : null;
  }

  get why() {
    if (this.step === 'failed') return null;
    return this.said;
  }

  get said() {
    return this.sentence ?? (this.switched ? SWITCHED_SENTENCE : null);
  }

  get code() {
    return this.isApproving ? this.approval.code : null;
  }

  get expiresAt() {
    return this.isApproving ? this.approval.expiresAt : null;
  }
}

// What the connect card says and offers at each step, as an immutable value: choosing among the
// machine's profiles, signing one in with the browser (how a profile is added), or editing one.
// Touches no element and calls no command.
import { withoutUserinfo } from '../common/endpoint-text.js';
import { EndpointUrl } from './endpoint-url.js';
import { SignInRequest } from './sign-in-request.js';

// Wherever an endpoint is shown it goes through this cut.
export { withoutUserinfo };

const SIGN_IN_LEAD = 'Your browser opens so you can approve this computer.';

export class ConnectStep {
  static choosing({ known = null, stale = false } = {}) {
    return new ConnectStep({ kind: 'choose', known, stale });
  }

  static editing({ profile, endpoint = null, known = null }) {
    return new ConnectStep({ kind: 'edit', profile, endpoint, known, back: true });
  }

  static signingIn({ known = null, back = false, filled = { name: '', endpoint: '' } }) {
    return new ConnectStep({ kind: 'sign-in', known, back, filled });
  }

  constructor(fields) {
    this.kind = fields.kind;
    this.profile = fields.profile ?? null;
    this.endpoint = fields.endpoint ?? null;
    this.stale = Boolean(fields.stale);
    this.known = fields.known ?? null;
    this.back = Boolean(fields.back);
    this.waitingFor = fields.waitingFor ?? null;
    this.filled = fields.filled ?? null;
    this.unreachable = Boolean(fields.unreachable);
    Object.freeze(this);
  }

  with(changes) {
    return new ConnectStep({ ...this, ...changes });
  }

  named(known) {
    return this.kind === 'sign-in' ? this.with({ known, unreachable: false }) : this;
  }

  waiting(waitingFor) {
    if (!this.showsSignIn) return this;
    const changes = { waitingFor, unreachable: false };
    if (waitingFor && this.atStoredEndpoint) changes.filled = { ...this.filled, endpoint: waitingFor.endpoint };
    return this.with(changes);
  }

  couldNotReach(unreachable) {
    return this.with({ unreachable });
  }

  get atStoredEndpoint() {
    return this.kind === 'sign-in' && this.known !== null && Boolean(this.filled?.endpoint);
  }

  get holdsToken() {
    return this.known !== null && this.known.signsInWithBrowser === false;
  }

  get isChoosing() {
    return this.kind === 'choose';
  }

  get isSigningIn() {
    return this.kind === 'sign-in';
  }

  get showsSignIn() {
    return this.kind === 'sign-in' || this.kind === 'edit';
  }

  get saves() {
    return this.kind === 'edit';
  }

  get isWaiting() {
    return this.waitingFor !== null;
  }

  get isEntering() {
    return !this.isChoosing && !this.isWaiting && !this.atStoredEndpoint;
  }

  get shownEndpoint() {
    if (!this.atStoredEndpoint || this.isWaiting) return null;
    return withoutUserinfo(new EndpointUrl(this.filled.endpoint).url);
  }

  get endpointRequired() {
    return !(this.kind === 'edit' && !this.endpoint);
  }

  get pointsToEdit() {
    return this.kind === 'sign-in' && this.known?.signsInWithBrowser === true && this.filled?.name !== this.known.name;
  }

  get prefill() {
    return this.kind === 'edit' ? { name: this.profile ?? '', endpoint: this.endpoint ?? '' } : null;
  }

  get leadsToSignIn() {
    return this.kind === 'choose' && (this.stale || this.holdsToken);
  }

  get offersEdit() {
    return this.unreachable && this.kind !== 'edit' && this.known !== null;
  }

  get title() {
    if (this.isChoosing) return 'Connect';
    if (this.isWaiting) return `Sign in to ${this.waitingFor.profile}`;
    if (this.kind === 'sign-in') return this.known ? `Sign in to ${this.known.name}` : 'Add a profile';
    return `Edit ${this.profile}`;
  }

  get lead() {
    if (this.isChoosing) return 'Choose the profile you want to connect to.';
    if (this.isWaiting) return withoutUserinfo(this.waitingFor.endpoint);
    if (this.kind === 'sign-in') {
      return this.holdsToken ? `${SIGN_IN_LEAD} This replaces the access token this profile used before.` : SIGN_IN_LEAD;
    }
    return this.holdsToken
      ? 'A new address signs in again there and replaces the access token this profile used before. Until that works, the profile stays as it is.'
      : 'A new address signs in again there. Until that works, the profile stays as it is.';
  }

  get submitLabel() {
    if (this.unreachable && (this.kind === 'edit' || this.known !== null)) return 'Try again';
    if (this.isChoosing) return this.leadsToSignIn ? 'Sign in…' : 'Connect';
    if (this.kind === 'sign-in') return 'Sign in with browser';
    return 'Save';
  }

  // The sign-in asked for: from the boxes, or from where the step started when it names the
  // stored endpoint in words.
  requestFrom(values) {
    return SignInRequest.of(this.atStoredEndpoint ? this.filled : values);
  }

  // What a sign-in made elsewhere would resume now, given what the boxes hold: `{ profile }`
  // (null for the default profile), or null for nothing.
  resumedBySignInElsewhere(values, profileInHand = null) {
    if (this.isChoosing) return profileInHand ? { profile: profileInHand } : null;
    if (this.kind !== 'sign-in' || this.isWaiting || !this.filled) return null;
    if (this.atStoredEndpoint) return { profile: this.known.name };
    if ((values?.name ?? '') !== this.filled.name || (values?.endpoint ?? '') !== this.filled.endpoint) return null;
    if (this.known) return { profile: this.known.name };
    return this.back ? null : { profile: null };
  }
}

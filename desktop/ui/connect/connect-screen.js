// The connect screen: choosing, adding, editing and forgetting the profiles the command-line tool
// keeps on this machine, and connecting with one. The decisions are the steps'; this says what
// each action does, and reveals the screen only once its listing has said which card it opens on.
import { ActionMenu } from '../components/action-menu.js';
import { BrowserSignInFlow } from './browser-sign-in-flow.js';
import { ConnectCard } from './connect-card.js';
import { ConnectRequest } from './connect-request.js';
import { ConnectStep } from './connect-step.js';
import { ConnectTrouble } from './connect-trouble.js';
import { CredentialsForm } from './credentials-form.js';
import { ForgetQuestion } from './forget-question.js';
import { ProfileChoice } from './profile-choice.js';
import { ProfileEdit } from './profile-edit.js';
import { ProfileOptions } from './profile-options.js';
import { SignInCard } from './sign-in-card.js';
import { SignInElsewhereWatch } from './sign-in-elsewhere-watch.js';

export class ConnectScreen {
  constructor({ form, confirmForget, profiles, session, onConnect, onSignedIn, reveal, clock = globalThis }) {
    Object.assign(this, { profiles, onConnect, reveal });
    this.options = new ProfileOptions([]);
    this.step = ConnectStep.choosing();
    this.unreachableProfile = null;
    this.opened = 0;
    this.showing = false;
    this.forgetting = false;
    this.opening = Promise.resolve();
    this.question = new ForgetQuestion({ modal: confirmForget });

    this.fields = new CredentialsForm({ onNameTyped: () => this.nameTyped() });
    this.body = new SignInCard({ onOpenPage: () => this.flow.openPage() });
    this.choice = new ProfileChoice({
      actions: new ActionMenu({ name: 'profile-actions' }),
      onChoose: () => this.chose(),
      onEdit: (name) => this.edit(name),
      onForget: (name) => this.forget(name),
    });
    this.card = new ConnectCard({
      form,
      choice: this.choice,
      fields: this.fields,
      signIn: this.body,
      onAdd: () => this.offerSignIn(this.options.suggestedName, '', { back: true }),
      onBack: () => this.showStep(this.chooseStepFor(this.choice.value)),
      onCancel: () => this.flow.cancel(),
      onEdit: () => this.edit(this.choice.value),
    });
    this.flow = new BrowserSignInFlow({
      session,
      card: this.card,
      body: this.body,
      fields: this.fields,
      onSignedIn: (handshake) => onSignedIn(handshake),
      onChange: (signIn) => this.followSignIn(signIn),
      clock,
    });
    this.watch = new SignInElsewhereWatch({
      session,
      profiles,
      resumedNow: () => this.resumedNow(),
      listed: () => this.options,
      onListed: (options) => this.newerListing(options),
      onResume: (args, profile) => this.connect(args, profile),
      clock,
    });
    form.addEventListener('submit', (event) => {
      event.preventDefault();
      this.submit();
    });
  }

  watchSignIns() {
    this.watch.start();
  }

  open({ failure = null, profile = null, ended = null, signOutRefused = false } = {}) {
    if (ended) this.flow.noteEnd(ended);
    this.watch.start();
    if (signOutRefused && profile) this.watch.holdBack(profile);
    const ticket = ++this.opened;
    this.card.clearError();
    this.unreachableProfile = null;
    this.opening = (async () => {
      let listFailure = null;
      let rows = [];
      try {
        rows = await this.profiles.list();
      } catch (f) {
        listFailure = f;
      }
      this.options = new ProfileOptions(rows);
      if (ticket !== this.opened) return;
      // An end told during the listing is the newer news.
      const pending = this.flow.pendingEnd;
      this.land(pending?.profile ?? profile, { focus: false });
      if (listFailure !== null) this.card.fail(listFailure, "Couldn't list the profiles on this machine.");
      else if (!pending && failure) this.sayFailedConnect(failure, this.choice.value);
      this.reveal();
      this.showing = true;
      this.placeFocus();
    })();
    return this.opening;
  }

  left() {
    this.opened += 1;
    this.showing = false;
    this.watch.stop();
    this.flow.forgetEnd();
  }

  land(prefer, { focus = true } = {}) {
    const inHand = prefer !== null && prefer !== undefined && this.options.has(prefer) ? prefer : this.options.initial;
    this.choice.show(this.options, inHand);
    const ended = this.flow.pendingEnd;
    if (ended) this.offerSignIn(ended.profile ?? '', this.options.endpointOf(ended.profile) ?? '', { focus });
    else if (this.options.rows.length === 0) this.offerSignIn(this.options.suggestedName, '', { focus });
    else this.showStep(this.chooseStepFor(inHand), { focus });
  }

  chooseStepFor(name) {
    const named = Boolean(name);
    return ConnectStep.choosing({
      known: this.options.known(name),
      stale: named && this.options.endpointOf(name) === null,
    }).couldNotReach(named && name === this.unreachableProfile);
  }

  showStep(step, { fill = step.prefill, focus = true } = {}) {
    if (!step.isSigningIn) this.flow.forgetEnd();
    this.step = step;
    if (step.isChoosing) this.choice.reflect(step);
    this.card.show(step);
    if (fill) this.fields.fill(fill);
    if (focus) this.placeFocus();
  }

  placeFocus() {
    if (this.card.isBusy && !this.flow.signIn.isWaiting) return;
    if (this.step.isSigningIn || this.flow.signIn.isWaiting) this.flow.focus();
    else if (this.step.isEntering) this.fields.focus();
    else this.choice.focus();
  }

  offerSignIn(profile, endpoint, { back = this.options.rows.length > 0, focus = true } = {}) {
    const step = ConnectStep.signingIn({ known: this.options.known(profile), back, filled: { name: profile, endpoint } });
    this.showStep(step, { fill: step.isEntering ? step.filled : null, focus: false });
    this.flow.offer({ profile, endpoint });
    if (focus) this.placeFocus();
  }

  followSignIn(signIn) {
    const step = this.step;
    if (!step.showsSignIn) return;
    const target = signIn.isWaiting ? { profile: signIn.profile, endpoint: signIn.endpoint } : null;
    if ((target?.endpoint ?? null) === (step.waitingFor?.endpoint ?? null) && signIn.couldNotReach === step.unreachable) return;
    this.showStep(step.waiting(target).couldNotReach(signIn.couldNotReach), { fill: null, focus: false });
  }

  chose() {
    const name = this.choice.value;
    if (this.unreachableProfile !== null && this.unreachableProfile !== name) {
      this.unreachableProfile = null;
      this.card.clearError();
    }
    this.showStep(this.chooseStepFor(name), { focus: false });
  }

  // The step changed in place: the card and the profile's own note follow it together.
  reflectStep(step) {
    this.step = step;
    if (step.isChoosing) this.choice.reflect(step);
    this.card.reflect(step);
  }

  nameTyped() {
    this.step = this.step.named(this.options.known(this.fields.values.name));
    this.card.reflect(this.step);
  }

  submit() {
    if (this.card.isBusy) return;
    const step = this.step;
    if (step.isChoosing) {
      const name = this.choice.value;
      if (step.leadsToSignIn) {
        this.offerSignIn(name, this.options.endpointOf(name) ?? '');
        return;
      }
      let request;
      try {
        request = ConnectRequest.existing(name);
      } catch (refusal) {
        this.card.refuse(refusal.message);
        return;
      }
      this.connect(request.args, name);
      return;
    }
    if (step.saves) {
      this.saveEdit();
      return;
    }
    let request;
    try {
      request = step.requestFrom(this.fields.values);
    } catch (refusal) {
      this.card.refuse(refusal.message);
      return;
    }
    this.flow.start(request);
  }

  async connect(args, profile) {
    this.card.clearError();
    this.unreachableProfile = null;
    if (this.step.unreachable) {
      this.reflectStep(this.step.couldNotReach(false));
    }
    this.card.busy(true, 'Connecting…');
    const endBefore = this.flow.pendingEnd;
    try {
      await this.onConnect(args);
    } catch (failure) {
      // A connect that failed because a session ended meanwhile says nothing: the sign-in the end
      // opened says why.
      if (this.flow.pendingEnd === endBefore) this.sayFailedConnect(failure, profile);
      this.watch.fromNow();
    }
    await this.opening.catch(() => {});
    this.card.busy(false);
    if (this.flow.pendingEnd && this.step.isSigningIn) this.flow.focus();
  }

  sayFailedConnect(failure, name) {
    if (!ConnectTrouble.isUnreachable(failure)) {
      this.card.fail(failure, 'Could not start the local server.');
      return;
    }
    if (this.step.isSigningIn && this.options.has(name)) {
      this.choice.show(this.options, name);
      this.showStep(this.chooseStepFor(name), { focus: false });
    }
    this.card.refuse(ConnectTrouble.couldNotReach(this.options.endpointOf(name)));
    if (this.step.isChoosing) {
      this.unreachableProfile = name;
      this.reflectStep(this.step.couldNotReach(true));
    }
  }

  edit(name) {
    if (!name) return;
    this.unreachableProfile = null;
    this.card.clearError();
    const endpoint = this.options.endpointOf(name);
    this.showStep(ConnectStep.editing({ profile: name, endpoint, known: this.options.known(name) }), { focus: false });
    this.flow.offer({ profile: name, endpoint: endpoint ?? '' });
    this.fields.focus();
  }

  async saveEdit() {
    const step = this.step;
    let edit;
    try {
      edit = ProfileEdit.of(step, this.fields.values);
    } catch (refusal) {
      this.flow.offer({ profile: step.profile, endpoint: step.endpoint ?? '' });
      this.card.refuse(refusal.message);
      return;
    }
    this.card.clearError();
    if (edit.signIn) {
      this.flow.start(edit.signIn);
      return;
    }
    this.card.busy(true, 'Saving…');
    try {
      if (!edit.changesNothing) {
        await this.profiles.save(edit.args);
        this.watch.fromNow();
      }
      await this.relist(edit.name);
    } catch (failure) {
      this.card.fail(failure, 'Could not save the profile.');
    }
    this.card.busy(false);
    this.placeFocus();
  }

  async forget(name) {
    this.forgetting = true;
    try {
      if (!(await this.question.ask(name))) return;
      this.card.clearError();
      this.card.busy(true, 'Forgetting…');
      try {
        await this.profiles.forget(name);
        this.watch.fromNow();
        const inHand = this.choice.value;
        await this.relist(inHand === name ? null : inHand);
      } catch (failure) {
        this.card.fail(failure, 'Could not forget the profile.');
      }
      this.card.busy(false);
      this.placeFocus();
    } finally {
      this.forgetting = false;
    }
  }

  async relist(name) {
    this.options = new ProfileOptions(await this.profiles.list());
    this.land(name, { focus: false });
  }

  resumedNow() {
    if (!this.showing || this.card.isBusy || this.forgetting || this.choice.isOpen) return null;
    return this.step.resumedBySignInElsewhere(this.fields.values, this.choice.value);
  }

  newerListing(options) {
    this.options = options;
    if (!this.step.isChoosing) return;
    const inHand = options.has(this.choice.value) ? this.choice.value : options.initial;
    this.choice.show(options, inHand);
    this.showStep(this.chooseStepFor(inHand), { focus: false });
  }
}

// The body of the connect card while a browser sign-in runs: the code shown large with the way to
// the approval page, the countdown before the browser opens, the failure and the status line.
import { Alert } from '../components/alert.js';

function para(className) {
  const p = document.createElement('p');
  p.className = className;
  return p;
}

function clock(seconds) {
  const at = new Date(seconds * 1000);
  return `${at.getHours()}:${String(at.getMinutes()).padStart(2, '0')}`;
}

export class SignInCard {
  constructor({ onOpenPage = () => {} } = {}) {
    this.element = document.createElement('fieldset');
    this.element.className = 'sign-in-card';

    this.approval = document.createElement('div');
    this.approval.className = 'sign-in-card-approval';
    const asks = para('sign-in-card-asks');
    this.there = document.createElement('button');
    this.there.type = 'button';
    this.there.className = 'sign-in-card-there';
    this.there.textContent = 'there';
    this.there.setAttribute('aria-label', 'there (open the approval page)');
    this.there.addEventListener('click', () => onOpenPage());
    asks.append('Check that your browser shows this code, then approve it ', this.there, '.');
    this.code = document.createElement('output');
    this.code.className = 'sign-in-card-code';
    this.code.setAttribute('aria-label', 'Sign-in code');
    this.opensIn = para('muted sign-in-card-opens-in');
    this.opensIn.hidden = true;
    this.expiry = para('muted sign-in-card-expiry');
    this.approval.append(asks, this.code, this.opensIn, this.expiry);

    this.failureAlert = new Alert({ tone: 'error' });
    this.failureAlert.element.hidden = true;
    // Stays in the page and is only emptied, so new words in it are announced.
    this.said = para('sign-in-card-said');
    this.said.setAttribute('role', 'status');
    this.element.append(this.approval, this.failureAlert.element, this.said);
    this.show(null);
  }

  show(signIn) {
    const approving = Boolean(signIn?.isApproving);
    this.approval.hidden = !approving;
    if (approving) {
      this.code.textContent = signIn.code;
      this.expiry.textContent = signIn.expiresAt === null ? '' : `The code works until ${clock(signIn.expiresAt)}.`;
    }
    const failure = signIn?.failure ?? null;
    if (failure) this.failureAlert.says(failure, '');
    else this.failureAlert.clear();
    this.failureAlert.element.hidden = !failure;
    const why = signIn?.why ?? '';
    this.said.textContent = why;
    this.said.classList.toggle('sign-in-card-said-empty', !why);
    this.element.classList.toggle('sign-in-card-quiet', !approving && !failure && !why);
  }

  countDown(secondsLeft) {
    this.opensIn.hidden = secondsLeft === null;
    this.opensIn.textContent = secondsLeft === null ? '' : `Your browser opens in ${secondsLeft}…`;
  }

  get takesFocus() {
    return !this.approval.hidden;
  }

  focus() {
    this.there.focus();
  }
}

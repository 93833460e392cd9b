// The connect card's elements: head, profile choice, boxes, sign-in body, actions and error line.
// It only shows the step it is given; what each action does is the screen's.
import { icon } from '../common/dom.js';
import { Alert } from '../components/alert.js';
import { HoverSwap } from '../components/hover-swap.js';
import { ConnectTrouble } from './connect-trouble.js';

function quiet(id, label, { iconId = null, name = null } = {}) {
  const b = document.createElement('button');
  b.type = 'button';
  b.id = id;
  b.className = 'ghost connect-quiet';
  if (iconId) b.append(icon(iconId, 'button-icon'));
  const text = document.createElement('span');
  text.textContent = label;
  b.append(text);
  if (name) b.setAttribute('aria-label', name);
  return b;
}

export class ConnectCard {
  constructor({ form, choice, fields, signIn, onAdd = () => {}, onBack = () => {}, onCancel = () => {}, onEdit = () => {} }) {
    Object.assign(this, { form, choice, fields, signIn });
    this.step = null;
    this.working = false;
    this.label = '';

    const head = document.createElement('div');
    head.className = 'connect-head';
    this.title = document.createElement('h2');
    this.lead = document.createElement('p');
    this.lead.className = 'muted';
    this.storedEndpoint = document.createElement('p');
    this.storedEndpoint.className = 'connect-endpoint';
    head.append(this.title, this.lead, this.storedEndpoint);

    this.add = quiet('profile-add', 'Profile', { iconId: 'icon-plus', name: 'Add a profile' });
    this.add.addEventListener('click', () => onAdd());
    this.back = quiet('connect-back', 'Back');
    this.back.addEventListener('click', () => onBack());
    this.edit = quiet('connect-edit', 'Edit');
    this.edit.hidden = true;
    this.edit.addEventListener('click', () => onEdit());

    this.submit = document.createElement('button');
    this.submit.type = 'submit';
    this.submit.id = 'connect-submit';
    this.submit.className = 'connect-submit';
    this.spinner = document.createElement('span');
    this.spinner.className = 'spinner connect-submit-spinner';
    this.spinner.hidden = true;
    this.submitText = document.createElement('span');
    this.submit.append(this.spinner, this.submitText);
    // The second click of a double-click would start again the sign-in just cancelled.
    this.submit.addEventListener('click', (event) => {
      if (event.detail > 1) event.preventDefault();
    });
    this.swap = new HoverSwap({ status: this.submit, actionLabel: 'Cancel', actionClassName: 'ghost connect-submit', actionMark: 'icon-circle-x', onAction: () => onCancel() });

    const actions = document.createElement('div');
    actions.className = 'connect-actions';
    actions.append(this.add, this.back, this.edit, this.swap.element);

    this.errorLine = document.createElement('div');
    this.errorLine.id = 'connect-error';
    this.errorLine.className = 'connect-error';
    this.alert = new Alert({ tone: 'error' });
    this.errorLine.append(this.alert.element);
    this.errorLine.hidden = true;

    this.signIn.element.hidden = true;
    form.replaceChildren(head, choice.element, fields.element, signIn.element, actions, this.errorLine);
    form.addEventListener('keydown', (event) => {
      if (event.key === 'Escape' && this.swap.offered) {
        event.preventDefault();
        onCancel();
      }
    });
  }

  get isBusy() {
    return this.working;
  }

  show(step) {
    this.step = step;
    this.choice.element.hidden = !step.isChoosing;
    const entering = step.isEntering;
    this.fields.element.hidden = !entering;
    // A hidden required box would block a submit.
    this.fields.element.disabled = !entering || this.working;
    this.signIn.element.hidden = !step.showsSignIn;
    this.signIn.element.disabled = !step.showsSignIn;
    this.add.hidden = !step.isChoosing;
    this.back.hidden = !step.back || this.working;
    this.reflect(step);
  }

  reflect(step) {
    this.step = step;
    this.title.textContent = step.title;
    this.lead.textContent = step.lead;
    this.lead.hidden = step.lead === '';
    const shown = step.shownEndpoint;
    this.storedEndpoint.textContent = shown ?? '';
    this.storedEndpoint.hidden = shown === null;
    this.label = step.submitLabel;
    if (!this.working) this.submitText.textContent = this.label;
    this.edit.hidden = !step.offersEdit || this.working;
    if (step.isEntering) this.fields.show(step);
  }

  busy(working, said = 'Connecting…', { cancellable = false } = {}) {
    this.working = Boolean(working);
    this.submit.disabled = this.working;
    this.submit.toggleAttribute('aria-busy', this.working);
    this.spinner.hidden = !this.working;
    this.submitText.textContent = this.working ? said : this.label;
    this.swap.offer(this.working && cancellable);
    this.add.disabled = this.working;
    this.choice.busy(this.working);
    if (this.step) {
      this.back.hidden = !this.step.back || this.working;
      this.edit.hidden = !this.step.offersEdit || this.working;
      this.fields.element.disabled = !this.step.isEntering || this.working;
    }
  }

  fail(failure, fallback) {
    const own = this.alert.says(failure, '') && this.alert.reason.textContent;
    if (own) {
      this.alert.advises(ConnectTrouble.about(own));
    } else {
      this.alert.says(null, fallback);
      this.alert.advises(null);
    }
    this.errorLine.hidden = false;
  }

  refuse(reason) {
    this.alert.says(reason, '');
    this.alert.advises(null);
    this.errorLine.hidden = false;
  }

  clearError() {
    this.alert.clear();
    this.errorLine.hidden = true;
  }

  focusSubmit() {
    this.submit.focus();
  }

  focusCancel() {
    this.swap.focusAction();
  }
}

// A failure, warning or information said where it happened, with one thing to do about it.
import { icon } from '../common/dom.js';
import { Problem } from '../common/problem.js';

export class Alert {
  constructor({ tone = 'error', title = null, action = null, announce = true } = {}) {
    this.element = document.createElement('div');
    this.element.className = `alert alert-${tone}`;
    if (announce) this.element.setAttribute('role', tone === 'error' ? 'alert' : 'status');
    this.element.append(icon(tone === 'info' ? 'icon-info' : 'icon-circle-alert', 'alert-icon'));
    const said = document.createElement('div');
    said.className = 'alert-said';
    if (title) {
      const t = document.createElement('p');
      t.className = 'alert-title';
      t.textContent = title;
      said.append(t);
    }
    this.reason = document.createElement('div');
    this.reason.className = 'alert-reason';
    this.advice = document.createElement('div');
    this.advice.className = 'alert-advice';
    this.advice.hidden = true;
    said.append(this.reason, this.advice);
    this.element.append(said);
    if (action) {
      const b = document.createElement('button');
      b.type = 'button';
      b.className = 'ghost alert-action';
      b.textContent = action.label;
      b.addEventListener('click', () => action.act());
      this.element.append(b);
    }
  }

  says(failure, fallback) {
    this.reason.textContent = Problem.saying(failure, fallback);
    return this.element;
  }

  advises(advice) {
    this.advice.textContent = advice ?? '';
    this.advice.hidden = !advice;
  }

  clear() {
    this.reason.textContent = '';
    this.advises(null);
  }
}

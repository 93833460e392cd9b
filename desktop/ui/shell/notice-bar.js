// What the user must still do, kept in view above the status bar until each notice is put away.
import { Alert } from '../components/alert.js';
import { closeButton } from '../components/close-button.js';

export class NoticeBar {
  constructor() {
    this.element = document.createElement('div');
    this.element.className = 'notice-bar';
    this.element.hidden = true;
    this.shown = new Map();
  }

  get texts() {
    return [...this.shown.keys()];
  }

  add(text) {
    if (!text || this.shown.has(text)) return;
    const alert = new Alert({ tone: 'warning' });
    alert.says(text, '');
    alert.element.classList.add('notice-bar-notice');
    alert.element.append(closeButton('notice-bar-close', () => this.remove(text)));
    this.shown.set(text, alert.element);
    this.element.append(alert.element);
    this.element.hidden = false;
  }

  remove(text) {
    this.shown.get(text)?.remove();
    this.shown.delete(text);
    this.element.hidden = this.shown.size === 0;
  }
}

// A small info icon whose explanation shows while it is pointed at or focused.
import { icon, placeFloating } from '../common/dom.js';

export class InfoTip {
  constructor({ text }) {
    this.element = document.createElement('span');
    this.element.className = 'info-tip-anchor';
    this.button = document.createElement('button');
    this.button.type = 'button';
    this.button.className = 'info-tip';
    this.button.setAttribute('aria-label', text);
    this.button.append(icon('icon-info'));
    this.bubble = document.createElement('span');
    this.bubble.className = 'info-tip-bubble';
    this.bubble.setAttribute('aria-hidden', 'true');
    this.bubble.textContent = text;
    this.bubble.hidden = true;
    this.element.append(this.button, this.bubble);

    const show = () => {
      this.bubble.hidden = false;
      placeFloating(this.bubble, { anchor: this.button });
    };
    const hide = () => {
      this.bubble.hidden = true;
    };
    this.button.addEventListener('pointerenter', show);
    this.button.addEventListener('focus', show);
    this.button.addEventListener('pointerleave', hide);
    this.button.addEventListener('blur', hide);
    this.button.addEventListener('keydown', (event) => {
      if (event.key !== 'Escape' || this.bubble.hidden) return;
      hide();
      event.preventDefault();
      event.stopPropagation();
    });
  }
}

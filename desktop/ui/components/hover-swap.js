// A busy status that offers one action in its place under the pointer or keyboard focus (a
// "Waiting for approval…" that turns into "Cancel"). The swap is done in style; this keeps the
// state and ignores the second click of a double-click, which belongs to the one that made the
// action appear.
import { icon } from '../common/dom.js';

export class HoverSwap {
  constructor({ status, actionLabel, actionClassName = '', actionMark = null, onAction = () => {} }) {
    this.element = document.createElement('span');
    this.element.className = 'hover-swap';
    this.action = document.createElement('button');
    this.action.type = 'button';
    this.action.className = actionClassName ? `hover-swap-action ${actionClassName}` : 'hover-swap-action';
    if (actionMark) this.action.append(icon(actionMark, 'hover-swap-mark'));
    const text = document.createElement('span');
    text.textContent = actionLabel;
    this.action.append(text);
    this.action.addEventListener('click', (event) => {
      if (event.detail > 1) return;
      onAction();
    });
    this.status = status;
    this.element.append(this.action, status);
    this.offer(false);
  }

  get offered() {
    return this.element.classList.contains('hover-swap-offered');
  }

  offer(offered) {
    this.element.classList.toggle('hover-swap-offered', Boolean(offered));
    this.action.hidden = !offered;
  }

  focusAction() {
    this.action.focus();
  }
}

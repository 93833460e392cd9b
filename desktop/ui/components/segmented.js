// One choice among a few on a track. The value in hand is asked each time, never remembered, so
// the same choice made elsewhere shows here too.
import { icon } from '../common/dom.js';

export class SegmentedChoice {
  constructor({ label, options, value, onChange = () => {} }) {
    this.value = value;
    this.element = document.createElement('div');
    this.element.className = 'segmented segmented-choice';
    this.element.setAttribute('role', 'group');
    this.element.setAttribute('aria-label', label);
    this.buttons = options.map((option) => {
      const b = document.createElement('button');
      b.type = 'button';
      b.className = 'segmented-option';
      b.setAttribute('role', 'menuitemradio');
      b.dataset.value = option.value;
      if (option.iconId) b.append(icon(option.iconId, 'segmented-option-icon'));
      const text = document.createElement('span');
      text.textContent = option.label;
      b.append(text);
      b.addEventListener('click', () => {
        if (this.value() === option.value) return;
        onChange(option.value);
        this.reflect();
      });
      return { button: b, value: option.value };
    });
    this.element.append(...this.buttons.map((b) => b.button));
    this.reflect();
  }

  reflect() {
    const now = this.value();
    for (const { button, value } of this.buttons) button.setAttribute('aria-checked', String(value === now));
  }
}

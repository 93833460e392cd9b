// A named thing that can be pressed. A press that moved more than a few pixels, or a double
// click, is a text selection and does not act.
import { icon } from '../common/dom.js';

export const CHIP_SLOP_PX = 4;

export class Chip {
  constructor({ mark, label, then = null, title, name = null, note = null, literal = false, onAct = () => {} }) {
    this.from = null;
    this.element = document.createElement('button');
    this.element.type = 'button';
    this.element.className = literal ? 'ghost chip chip-literal' : 'ghost chip';
    this.element.title = title ?? label;
    if (name) this.element.setAttribute('aria-label', name);
    const text = document.createElement('span');
    text.className = 'chip-label';
    text.textContent = label;
    this.element.append(icon(mark, 'chip-mark'), text);
    if (note) this.element.append(icon(note, 'chip-note'));
    if (then) this.element.append(icon(then, 'chip-then'));
    this.element.addEventListener('pointerdown', (event) => {
      this.from = { x: event.clientX, y: event.clientY };
    });
    this.element.addEventListener('click', (event) => {
      event.stopPropagation();
      const from = this.from;
      this.from = null;
      if (Chip.isPress(event, from)) onAct();
    });
  }

  static isPress(event, from) {
    if (!event.detail) return true;
    if (event.detail > 1) return false;
    if (!from) return true;
    return Math.abs(event.clientX - from.x) <= CHIP_SLOP_PX && Math.abs(event.clientY - from.y) <= CHIP_SLOP_PX;
  }
}

// An icon button that shows how a refresh is going. A result is held for a moment; any change of
// state cancels that return, so an old result can never end a later refresh's spinner.
import { icon, setIcon } from '../common/dom.js';

export const REFRESH_RESULT_MS = 1500;
const GLYPHS = { idle: 'icon-refresh', pending: 'icon-refresh', success: 'icon-check', error: 'icon-x' };

export class RefreshButton {
  constructor({ button, labels, onRefresh = () => {}, clock = globalThis }) {
    this.button = button;
    this.labels = labels;
    this.clock = clock;
    this.timer = null;
    button.classList.add('refresh-button');
    this.glyph = icon(GLYPHS.idle, 'refresh-button-icon');
    button.replaceChildren(this.glyph);
    button.addEventListener('click', () => {
      if (this.state === 'pending') return;
      onRefresh();
    });
    this.show('idle');
  }

  pending() {
    this.show('pending');
  }

  settled(problem) {
    this.show(problem ? 'error' : 'success', problem || null);
    this.timer = this.clock.setTimeout(() => {
      this.timer = null;
      this.show('idle');
    }, REFRESH_RESULT_MS);
  }

  reset() {
    this.show('idle');
  }

  show(state, problem = null) {
    if (this.timer !== null) this.clock.clearTimeout(this.timer);
    this.timer = null;
    this.state = state;
    this.button.dataset.state = state;
    this.button.disabled = state === 'pending';
    if (state === 'pending') this.button.setAttribute('aria-busy', 'true');
    else this.button.removeAttribute('aria-busy');
    const label = this.labels[state];
    this.button.setAttribute('aria-label', label);
    this.button.title = problem ?? label;
    setIcon(this.glyph, GLYPHS[state]);
  }
}

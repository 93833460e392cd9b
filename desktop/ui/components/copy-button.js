// Copies a text and says in place whether it worked, for a moment.
import { Clipboard } from '../common/clipboard.js';
import { icon, setIcon } from '../common/dom.js';

export const COPY_ANSWER_MS = 1500;

export class CopyButton {
  constructor({ text, title, label = null, clipboard = new Clipboard(), clock = globalThis }) {
    this.text = text;
    this.title = title;
    this.label = label;
    this.clipboard = clipboard;
    this.clock = clock;
    this.timer = null;
    this.element = document.createElement('button');
    this.element.type = 'button';
    this.element.className = 'copy-button';
    this.mark = icon('icon-copy', 'copy-button-icon');
    this.word = document.createElement('span');
    this.word.className = 'copy-button-label';
    this.element.append(this.mark, this.word);
    this.element.addEventListener('click', (event) => {
      event.stopPropagation();
      this.copy();
    });
    this.rest();
  }

  async copy() {
    let copied = false;
    try {
      copied = await this.clipboard.write(String(this.text()));
    } catch {
      copied = false;
    }
    this.answer(copied ? 'Copied' : "Couldn't copy", copied ? 'icon-check' : 'icon-circle-alert', copied);
  }

  answer(words, iconId, copied) {
    this.cancelReturn();
    this.element.classList.toggle('copy-button-done', copied);
    this.element.classList.toggle('copy-button-failed', !copied);
    setIcon(this.mark, iconId);
    this.showWord(words);
    this.element.title = words;
    this.element.setAttribute('aria-label', words);
    this.timer = this.clock.setTimeout(() => {
      this.timer = null;
      this.rest();
    }, COPY_ANSWER_MS);
  }

  reset() {
    this.cancelReturn();
    this.rest();
  }

  rest() {
    this.element.classList.remove('copy-button-done', 'copy-button-failed');
    setIcon(this.mark, 'icon-copy');
    this.showWord(this.label);
    this.element.title = this.title;
    this.element.setAttribute('aria-label', this.title);
  }

  showWord(words) {
    this.word.textContent = words ?? '';
    this.word.hidden = !words;
  }

  cancelReturn() {
    if (this.timer !== null) this.clock.clearTimeout(this.timer);
    this.timer = null;
  }
}

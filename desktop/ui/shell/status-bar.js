// The shell's one channel for transient feedback: a spinner while something runs, then the last
// result or error, with a copy control beside an error. Reports that arrive while the shell is not
// up wait, and the one most worth seeing is said when it is.
import { Clipboard } from '../common/clipboard.js';
import { withoutUserinfoIn } from '../common/endpoint-text.js';
import { CopyButton } from '../components/copy-button.js';

export class StatusBar {
  constructor({ spinner, message, copyMount, clipboard = new Clipboard() }) {
    this.spinner = spinner;
    this.message = message;
    this.failure = '';
    this.visible = false;
    this.held = [];
    this.copy = new CopyButton({ text: () => this.failure, title: 'Copy the error', label: 'Copy', clipboard });
    this.copy.element.id = copyMount.id;
    this.copy.element.classList.add('copy-button-quiet', 'status-copy');
    this.copy.element.hidden = true;
    copyMount.replaceWith(this.copy.element);
  }

  say(message, { loading = false, isError = false } = {}) {
    // What is said here is also what Copy puts on the clipboard: neither may carry a password.
    const text = withoutUserinfoIn(message ?? '');
    this.spinner.hidden = !loading;
    this.message.textContent = text;
    this.message.classList.toggle('error', Boolean(isError));
    this.failure = isError && text !== '' ? text : '';
    this.copy.reset();
    this.copy.element.hidden = this.failure === '';
  }

  report(message, { isError = false } = {}) {
    if (this.visible) this.say(message, { isError });
    else this.held.push({ message, isError });
  }

  show() {
    this.visible = true;
    if (this.held.length === 0) return;
    const chosen = this.held.find((h) => h.isError) ?? this.held[this.held.length - 1];
    this.held = [];
    this.say(chosen.message, { isError: chosen.isError });
  }

  hide() {
    this.visible = false;
  }
}

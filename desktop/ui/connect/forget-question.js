// The question asked before a profile is forgotten. Cancel, the backdrop and Escape all answer no.
import { answerButton } from '../common/dom.js';

export class ForgetQuestion {
  constructor({ modal }) {
    this.modal = modal;
    this.settle = null;
    const previous = modal.onClose;
    modal.onClose = () => {
      previous?.();
      this.answer(false);
    };
  }

  answer(yes) {
    const settle = this.settle;
    this.settle = null;
    settle?.(yes);
  }

  ask(name) {
    this.answer(false);
    const body = document.createElement('p');
    body.id = 'forget-question';
    body.textContent = `'${name}' and its sign-in, which the terminal shares, will be removed from this machine. Connecting to it again will need a new sign-in.`;
    const cancel = answerButton('ghost', 'Cancel', () => this.modal.close());
    cancel.id = 'forget-cancel';
    const confirm = answerButton('', 'Forget', () => {
      this.answer(true);
      this.modal.close();
    });
    confirm.id = 'forget-confirm';
    this.modal.says('Forget this profile?');
    this.modal.show(body);
    this.modal.answeredBy(cancel, confirm);
    const answered = new Promise((resolve) => {
      this.settle = resolve;
    });
    this.modal.open({ focus: confirm });
    return answered;
  }
}

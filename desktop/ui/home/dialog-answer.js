// A question asked in a dialog, answered when the dialog closes, whatever closed it: what was given
// before closing, else the question's empty answer. A new question settles an unanswered one.
export class DialogAnswer {
  constructor(modal) {
    this.modal = modal;
    this.answer = null;
    this.settle = null;
    modal.onClose = () => {
      const settle = this.settle;
      this.settle = null;
      settle?.(this.answer);
    };
  }

  ask(open, empty) {
    this.settle?.(empty);
    return new Promise((resolve) => {
      this.answer = empty;
      this.settle = resolve;
      open();
    });
  }

  give(value) {
    this.answer = value;
    this.modal.close();
  }
}

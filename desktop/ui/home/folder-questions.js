// The two small questions of the launchpad: a folder's name, and whether to delete a folder that
// holds something. Each answers when its dialog closes, whatever closed it.
import { answerButton } from '../common/dom.js';
import { DialogAnswer } from './dialog-answer.js';

export class FolderQuestions {
  constructor(modal) {
    this.modal = modal;
    this.question = new DialogAnswer(modal);
  }

  name({ title, confirm, value = '', nameOf }) {
    const field = document.createElement('input');
    field.type = 'text';
    field.className = 'folder-question-field';
    field.setAttribute('aria-label', 'Folder name');
    field.value = value;
    const problem = document.createElement('p');
    problem.className = 'folder-question-problem';
    problem.hidden = true;
    const take = () => {
      const named = nameOf(field.value);
      if (named.problem) {
        problem.textContent = named.problem;
        problem.hidden = false;
        field.focus();
        return;
      }
      this.question.give(named.name);
    };
    field.addEventListener('keydown', (event) => {
      if (event.key !== 'Enter') return;
      event.preventDefault();
      event.stopPropagation();
      take();
    });
    return this.question.ask(() => {
      this.modal.says(title);
      this.modal.show(field, problem);
      this.modal.answeredBy(answerButton('ghost', 'Cancel', () => this.modal.close()), answerButton('primary', confirm, take));
      this.modal.open({ focus: field });
      field.select();
    }, null);
  }

  removeHolding(name, apps) {
    const said = document.createElement('p');
    said.textContent =
      apps > 0
        ? `'${name}' and the ${apps} ${apps === 1 ? 'app' : 'apps'} in it will be taken off your launchpad. The apps themselves are not deleted.`
        : `'${name}' and the folders in it will be taken off your launchpad.`;
    const remove = answerButton('danger', 'Delete', () => this.question.give(true));
    return this.question.ask(() => {
      this.modal.says('Delete this folder?');
      this.modal.show(said);
      this.modal.answeredBy(answerButton('ghost', 'Cancel', () => this.modal.close()), remove);
      this.modal.open({ focus: remove });
    }, false);
  }
}

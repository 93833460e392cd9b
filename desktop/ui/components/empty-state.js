// What a place says when it has nothing in it.
import { answerButton, icon, setIcon } from '../common/dom.js';

export class EmptyState {
  constructor({ action = null } = {}) {
    this.element = document.createElement('div');
    this.element.className = 'empty-state';
    const mark = document.createElement('div');
    mark.className = 'empty-state-mark';
    this.icon = icon('icon-folder-open', 'empty-state-icon');
    mark.append(this.icon);
    this.title = document.createElement('p');
    this.title.className = 'empty-state-title';
    this.text = document.createElement('p');
    this.text.className = 'empty-state-text';
    this.element.append(mark, this.title, this.text);
    this.action = action ? answerButton('empty-state-action', action.label, action.act) : null;
    if (this.action) this.element.append(this.action);
  }

  says({ iconId, title, text = '', acting = true }) {
    if (iconId) setIcon(this.icon, iconId);
    this.title.textContent = title ?? '';
    this.text.textContent = text ?? '';
    this.text.hidden = !text;
    if (this.action) this.action.hidden = !acting;
  }
}

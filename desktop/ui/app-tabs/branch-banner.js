// The line above an app opened on a branch: whose branch it is, and the way back to the app as
// published.
import { icon } from '../common/dom.js';
import { Person } from '../common/person.js';
import { ResourceBadge } from '../components/resource-badge.js';

export class BranchBanner {
  constructor({ branch, standing = null, belongsTo = null, onDefault = () => {} }) {
    this.element = document.createElement('div');
    this.element.className = 'branch-banner';
    const line = document.createElement('p');
    line.className = 'branch-banner-said';
    const text = document.createElement('span');
    text.className = 'branch-banner-text';
    const name = document.createElement('b');
    name.textContent = branch;
    text.append('You are viewing this app on ', name);
    if (belongsTo !== null && belongsTo !== undefined) {
      const { lead, name: holder } = Person.belonging(belongsTo);
      text.append(`, which ${lead}`);
      if (holder !== null) text.append(' ', ResourceBadge.user(holder).element);
    }
    text.append('.');
    line.append(icon('icon-git-branch', 'branch-banner-icon'), text);
    const back = document.createElement('button');
    back.type = 'button';
    back.className = 'ghost branch-banner-back';
    back.textContent = standing ? `Open ${standing}` : 'Open the default branch';
    back.addEventListener('click', () => onDefault());
    this.element.append(line, back);
  }
}

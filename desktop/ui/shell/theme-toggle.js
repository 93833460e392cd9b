// The theme as one button, in the corner of the connect screen, where no profile menu holds it.
import { icon, setIcon } from '../common/dom.js';
import { Theme } from './theme.js';

const FACES = {
  system: { said: 'Theme: follow the system', iconId: 'icon-monitor' },
  light: { said: 'Theme: light', iconId: 'icon-sun' },
  dark: { said: 'Theme: dark', iconId: 'icon-moon' },
};

export class ThemeToggle {
  constructor({ mount, onChoose = () => {} }) {
    this.preference = 'system';
    this.element = document.createElement('button');
    this.element.type = 'button';
    this.element.id = 'theme-toggle';
    this.element.className = 'theme-toggle';
    this.mark = icon(FACES.system.iconId, 'theme-toggle-icon');
    this.element.append(this.mark);
    this.element.addEventListener('click', () => {
      const order = Theme.PREFERENCES;
      onChoose(order[(order.indexOf(this.preference) + 1) % order.length]);
    });
    mount.replaceWith(this.element);
    this.reflect('system');
  }

  reflect(preference) {
    this.preference = FACES[preference] ? preference : 'system';
    const face = FACES[this.preference];
    this.element.title = face.said;
    this.element.setAttribute('aria-label', face.said);
    setIcon(this.mark, face.iconId);
  }
}

// A few settings behind one button, one row of choices each. Choosing keeps the panel open.
import { icon } from '../common/dom.js';
import { Popover } from './popover.js';
import { SegmentedChoice } from './segmented.js';

export class SettingsMenu {
  constructor({ mount, label, iconId = 'icon-sliders', settings }) {
    this.popover = new Popover({ className: 'floating-panel settings-menu', align: 'end' });
    this.choices = settings.map((setting) => {
      const row = document.createElement('div');
      const name = document.createElement('div');
      name.className = 'menu-section-label';
      name.textContent = setting.label;
      const choice = new SegmentedChoice(setting);
      row.append(name, choice.element);
      this.popover.element.append(row);
      return choice;
    });
    this.trigger = document.createElement('button');
    this.trigger.type = 'button';
    this.trigger.className = 'action-menu-trigger';
    this.trigger.title = label;
    this.trigger.setAttribute('aria-label', label);
    this.trigger.setAttribute('aria-haspopup', 'menu');
    this.trigger.setAttribute('aria-expanded', 'false');
    this.trigger.append(icon(iconId, 'action-menu-trigger-icon'));
    this.trigger.addEventListener('click', () => {
      if (this.popover.holds(this.trigger)) {
        this.close();
        return;
      }
      for (const choice of this.choices) choice.reflect();
      this.popover.open(this.trigger);
    });
    mount.append(this.trigger);
  }

  close() {
    this.popover.close();
  }
}

// The header's role control: the role the connection works in, by name, and the way into another.
import { icon } from '../common/dom.js';
import { Dropdown } from '../components/dropdown.js';
import { RoleChange } from './role-change.js';

export class RoleMenu {
  constructor({ mount, onRole = () => {}, onPress = () => {} }) {
    this.mount = mount;
    this.onRole = onRole;
    this.restoreFocus = false;
    this.choice = null;
    this.dropdown = new Dropdown({
      label: 'Role',
      onChoose: (roleId) => {
        this.restoreFocus = true;
        this.onRole(roleId);
        if (this.choice) this.show(this.choice);
      },
    });
    this.dropdown.popover.element.classList.add('role-menu-list');
    this.dropdown.popover.align = 'end';
    this.dropdown.trigger.classList.add('role-menu-trigger');
    // Capturing: the press is told before the dropdown opens its list.
    this.dropdown.trigger.addEventListener('click', () => onPress(), true);
    mount.replaceChildren(this.dropdown.element);
    mount.hidden = true;
  }

  show(choice) {
    this.choice = choice;
    const switching = choice.switchingTo;
    if (choice.listed.length === 0 || switching) this.dropdown.close();
    const options = choice.roles.map((r) => ({
      value: r.id,
      label: r.name,
      badge: r.isCurrent ? () => icon('icon-check', 'role-menu-check') : null,
    }));
    const inHand = switching ?? choice.current;
    this.dropdown.offer(options, inHand ? inHand.id : null);
    this.dropdown.busy = Boolean(switching);
    this.dropdown.disabled = Boolean(switching);
    this.mount.hidden = choice.listed.length === 0;
    const trigger = this.dropdown.trigger;
    if (switching) {
      const said = RoleChange.underwaySentence(switching.name);
      trigger.title = said;
      trigger.setAttribute('aria-label', said);
    } else {
      trigger.title = inHand ? inHand.name : '';
    }
    if (this.restoreFocus && !switching) {
      this.restoreFocus = false;
      if (document.activeElement === document.body || document.activeElement === null) trigger.focus();
    }
  }
}

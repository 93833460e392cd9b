// A role or a person, with the icon of its kind.
import { icon } from '../common/dom.js';

export const USER_ICON = 'icon-user';

export class ResourceBadge {
  constructor({ iconId, name }) {
    this.element = document.createElement('span');
    this.element.className = 'resource-badge';
    this.element.title = name;
    const text = document.createElement('span');
    text.className = 'resource-badge-name';
    text.textContent = name;
    this.element.append(icon(iconId, 'resource-badge-icon'), text);
  }

  static roleIcon(role) {
    return role?.is_system ? 'icon-shield-check' : 'icon-shield-user';
  }

  static role(role) {
    return new ResourceBadge({ iconId: ResourceBadge.roleIcon(role), name: role.name });
  }

  static user(name) {
    return new ResourceBadge({ iconId: USER_ICON, name });
  }
}

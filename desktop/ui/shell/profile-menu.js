// The header's profile corner: an avatar that opens onto who the connection is, the profiles it
// can be switched to, the theme, Settings and Sign out.
import { icon } from '../common/dom.js';
import { Avatar } from '../components/avatar.js';
import { Popover } from '../components/popover.js';
import { SegmentedChoice } from '../components/segmented.js';
import { withoutUserinfo } from '../connect/connect-step.js';
import { Theme } from './theme.js';

function menuItem(label, iconId, act) {
  const b = document.createElement('button');
  b.type = 'button';
  b.className = 'menu-item';
  b.setAttribute('role', 'menuitem');
  b.append(icon(iconId, 'menu-item-icon'));
  const text = document.createElement('span');
  text.textContent = label;
  b.append(text);
  b.addEventListener('click', () => act());
  return b;
}

function line(className) {
  const p = document.createElement('div');
  p.className = className;
  return p;
}

export class ProfileMenu {
  constructor({ mount, switcher, onTheme = () => {}, onSettings = () => {}, onSwitch = () => {}, onSignOut = () => {} }) {
    this.switcher = switcher;
    this.onSwitch = onSwitch;
    this.preference = 'system';

    this.small = new Avatar({ size: 'sm' });
    this.trigger = document.createElement('button');
    this.trigger.type = 'button';
    this.trigger.className = 'profile-menu-trigger';
    this.trigger.setAttribute('aria-haspopup', 'menu');
    this.trigger.setAttribute('aria-expanded', 'false');
    this.trigger.setAttribute('aria-label', 'Profile menu');
    this.trigger.append(this.small.element);
    mount.replaceChildren(this.trigger);

    this.popover = new Popover({
      className: 'floating-panel profile-menu',
      align: 'end',
      onClose: () => {
        this.trigger.setAttribute('aria-expanded', 'false');
        this.trigger.title = this.tooltip;
      },
    });
    this.tooltip = '';
    this.large = new Avatar({ size: 'lg' });
    this.name = line('profile-menu-name');
    this.subtitle = line('profile-menu-subtitle');
    const who = line('profile-menu-who');
    who.append(this.name, this.subtitle);
    this.switchSlot = line('profile-menu-switch');
    const head = line('profile-menu-head');
    head.append(this.large.element, who, this.switchSlot);

    const label = line('menu-section-label');
    label.textContent = 'Theme';
    this.themeChoice = new SegmentedChoice({
      label: 'Theme',
      options: Theme.CHOICES,
      value: () => this.preference,
      onChange: (preference) => onTheme(preference),
    });
    const body = line('profile-menu-body');
    body.append(
      label,
      this.themeChoice.element,
      menuItem('Settings', 'icon-settings', () => {
        this.popover.close();
        onSettings();
      }),
      menuItem('Sign out', 'icon-log-out', () => {
        this.popover.close();
        onSignOut();
      }),
    );
    this.popover.element.append(head, body);

    this.trigger.addEventListener('click', () => {
      if (this.popover.holds(this.trigger)) {
        this.popover.close();
        return;
      }
      this.popover.open(this.trigger);
      this.trigger.setAttribute('aria-expanded', 'true');
      // The menu says all the tooltip would, and a long tooltip would lie over the menu's head.
      this.trigger.removeAttribute('title');
    });
  }

  show(identity) {
    this.small.says(identity.initials);
    this.large.says(identity.initials);
    this.name.textContent = identity.name;
    this.name.title = identity.name;
    this.subtitle.textContent = identity.subtitle;
    this.subtitle.title = identity.subtitle;
    this.tooltip = [identity.name, identity.subtitle].filter(Boolean).join(' · ');
    if (!this.popover.isOpen) this.trigger.title = this.tooltip;
  }

  offer(profiles) {
    const items = (profiles ?? []).map((p) => ({
      label: p.name,
      title: withoutUserinfo(p.endpoint ?? ''),
      act: () => {
        this.popover.close();
        this.onSwitch(p.name);
      },
    }));
    this.switcher.close();
    const button = this.switcher.trigger('Switch profile', items, { iconId: 'icon-arrow-left-right', role: 'menuitem' });
    const hadFocus = this.switchSlot.contains(document.activeElement);
    this.switchSlot.replaceChildren(...(button ? [button] : []));
    if (hadFocus) (button ?? this.trigger).focus();
  }

  reflectTheme(preference) {
    this.preference = preference;
    this.themeChoice.reflect();
  }
}

// The connect screen's profile dropdown, with the actions of each profile beside it and a note
// for a profile whose sign-in is gone.
import { Avatar } from '../components/avatar.js';
import { Dropdown } from '../components/dropdown.js';
import { StatusBadge } from '../components/status-badge.js';
import { ConnectionIdentity } from '../shell/connection-identity.js';
import { withoutUserinfo } from './connect-step.js';

function badgeOf(profile) {
  if (profile.stale) return new StatusBadge({ label: 'Signed out', tone: 'muted', title: 'It has no sign-in on this machine' });
  if (profile.isDefault) return new StatusBadge({ label: 'Default', tone: 'muted', title: 'The profile the next launch resumes' });
  return null;
}

export function profileInitials(profile) {
  return ConnectionIdentity.of({ endpoint: profile.endpoint ?? '', profile: profile.name }).initials;
}

export class ProfileChoice {
  constructor({ actions, onChoose = () => {}, onEdit = () => {}, onForget = () => {} }) {
    Object.assign(this, { actions, onEdit, onForget });
    this.listed = [];
    this.element = document.createElement('div');
    this.element.className = 'profile-choice';
    this.more = actions.trigger('Profile actions', () => this.itemsFor(this.value));
    this.more.id = 'profile-actions';
    this.dropdown = new Dropdown({ id: 'profile', label: 'Profile', onChoose: () => onChoose(), beside: this.more });
    this.note = document.createElement('p');
    this.note.className = 'muted profile-note';
    this.note.textContent = 'No sign-in on this machine. Sign in again to use it.';
    this.note.hidden = true;
    this.element.append(this.dropdown.element, this.note);
  }

  itemsFor(name) {
    if (!name) return [];
    return [
      { label: 'Edit', iconId: 'icon-pencil', act: () => this.onEdit(name) },
      { label: 'Forget', iconId: 'icon-x', act: () => this.onForget(name) },
    ];
  }

  show(options, chosen) {
    this.listed = options.profiles;
    this.dropdown.offer(
      options.profiles.map((p) => ({
        value: p.name,
        label: p.name,
        note: p.endpoint ? withoutUserinfo(p.endpoint) : 'No sign-in on this machine',
        mark: () => new Avatar({ size: 'md', muted: p.stale, initials: profileInitials(p) }).element,
        badge: badgeOf(p) ? () => badgeOf(p).element : null,
        listAction: () => this.actions.trigger(`Actions for ${p.name}`, () => this.itemsFor(p.name), { role: 'menuitem' }),
      })),
      chosen,
    );
  }

  reflect(step) {
    // An address that could not be reached is the reason on show; a missing sign-in is not news then.
    this.note.hidden = !step.stale || step.unreachable;
    const name = this.value;
    const label = name && this.listed.some((p) => p.name === name) ? `Actions for ${name}` : 'Profile actions';
    this.more.title = label;
    this.more.setAttribute('aria-label', label);
  }

  get value() {
    return this.dropdown.value;
  }

  get isOpen() {
    return this.dropdown.isOpen || this.actions.isOpen;
  }

  busy(working) {
    if (working) {
      this.dropdown.close();
      this.actions.close();
    }
    this.dropdown.disabled = working;
    this.more.disabled = working;
  }

  focus() {
    this.dropdown.focus();
  }
}

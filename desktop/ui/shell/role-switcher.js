// When the roles are read, what a pick means, one switch at a time, and which answers still count.
// Tokens by identity decide: an answer counts only while its read is the latest and its connection
// the one the window is on.
import { RoleChange } from './role-change.js';
import { RoleChoice } from './role-choice.js';

export const ROLES_RETRY_MS = 30000;

export class RoleSwitcher {
  constructor({ roles, roleMenu, say, record, onSwitching = () => {}, onRefused = () => {}, onSwitched = () => {}, after }) {
    Object.assign(this, { roles, roleMenu, say, record, onSwitching, onRefused, onSwitched, after });
    this.choice = null;
    this.latest = null;
    this.connection = {};
    this.known = false;
    this.retryWaiting = false;
    this.toldOfMove = false;
  }

  async offer() {
    const token = {};
    this.latest = token;
    const connection = this.connection;
    let choice;
    try {
      choice = await this.roles.list();
    } catch (failure) {
      if (this.latest !== token) return;
      this.record(`could not read the roles: ${failure?.message ?? failure}`);
      if (!this.known) this.arrangeRetry(connection);
      return;
    }
    if (this.latest !== token || this.connection !== connection || this.choice?.switchingTo) return;
    this.known = true;
    this.showChoice(choice);
  }

  arrangeRetry(connection) {
    if (this.retryWaiting) return;
    this.retryWaiting = true;
    this.after(ROLES_RETRY_MS, () => {
      if (this.connection !== connection) return;
      this.retryWaiting = false;
      if (!this.known) this.offer();
    });
  }

  movedTo(roleId) {
    this.latest = null;
    this.toldOfMove = true;
    const base = this.choice ?? RoleChoice.none();
    if (!base.switchingTo) this.showChoice(base.movedTo(roleId));
    return (this.choice ?? base).nameOf(roleId);
  }

  async switchTo(roleId) {
    const staying = this.choice;
    const switching = staying?.switching(roleId);
    if (!switching) return;
    const roleName = staying.nameOf(roleId);
    const connection = this.connection;
    this.latest = null;
    this.toldOfMove = false;
    this.showChoice(switching);
    this.onSwitching();
    this.say(RoleChange.underwaySentence(roleName), { loading: true });
    const answer = await this.roles.switchTo(roleId);
    if (this.connection !== connection) return;
    if (answer.switched) {
      this.latest = null;
      this.showChoice(staying.movedTo(roleId));
      if (!this.toldOfMove) this.say(null);
      this.onSwitched();
      return;
    }
    this.showChoice(staying);
    this.onRefused();
    this.say(RoleChange.refusedSentence(answer, roleName), { isError: true });
    this.offer();
  }

  left() {
    this.latest = null;
    this.connection = {};
    this.known = false;
    this.retryWaiting = false;
    this.choice = null;
    this.roleMenu.show(RoleChoice.none());
  }

  showChoice(choice) {
    this.choice = choice;
    this.roleMenu.show(choice);
  }
}

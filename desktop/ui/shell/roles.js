// The only place the roles are asked of the program: listing them and switching into one.
import { RoleChoice } from './role-choice.js';

export class Roles {
  constructor({ invoke }) {
    this.invoke = invoke;
  }

  async list() {
    return RoleChoice.of(await this.invoke('list_roles', {}));
  }

  // A refusal is a normal answer: the window stays in its role.
  async switchTo(roleId) {
    try {
      await this.invoke('switch_role', { roleId });
      return { switched: true };
    } catch (refusal) {
      const reason = typeof refusal?.reason === 'string' ? refusal.reason : 'failed';
      const answer = { switched: false, reason };
      if (typeof refusal?.message === 'string' && refusal.message !== '') answer.message = refusal.message;
      else if (typeof refusal === 'string' && refusal !== '') answer.message = refusal;
      return answer;
    }
  }
}

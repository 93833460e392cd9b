// The only place the window asks who the current user is. Never raises: who to show meanwhile is
// the identity's to word.
export class CurrentUser {
  constructor({ invoke }) {
    this.invoke = invoke;
  }

  async read() {
    try {
      const answer = await this.invoke('current_user', {});
      const user = answer?.user;
      return user && typeof user === 'object' ? user : null;
    } catch {
      return null;
    }
  }
}

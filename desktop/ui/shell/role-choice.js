// What the role control offers, as a value: the roles listed, the one the connection is in and
// the switch under way. Immutable: every change makes a new one.
export class RoleChoice {
  static of(answer) {
    const listed = Array.isArray(answer?.roles)
      ? answer.roles
          .filter((r) => r && Number.isInteger(r.id))
          .map((r) => Object.freeze({ id: r.id, name: String(r.name ?? '') }))
      : [];
    const current = Number.isInteger(answer?.current_role_id) ? answer.current_role_id : null;
    return new RoleChoice(listed, current, null);
  }

  static none() {
    return new RoleChoice([], null, null);
  }

  constructor(listed, currentId, switchingToId) {
    this.listed = Object.freeze(listed);
    this.currentId = currentId;
    this.switchingToId = switchingToId;
    Object.freeze(this);
  }

  get roles() {
    return this.listed.map((r) => ({ id: r.id, name: r.name, isCurrent: r.id === this.currentId }));
  }

  find(id) {
    return id === null ? null : (this.listed.find((r) => r.id === id) ?? null);
  }

  get current() {
    return this.find(this.currentId);
  }

  get switchingTo() {
    return this.find(this.switchingToId);
  }

  nameOf(roleId) {
    return this.find(roleId)?.name ?? null;
  }

  switching(roleId) {
    if (this.switchingToId !== null || !this.find(roleId) || roleId === this.currentId) return null;
    return new RoleChoice(this.listed, this.currentId, roleId);
  }

  movedTo(roleId) {
    return new RoleChoice(this.listed, roleId, null);
  }
}

// The three profile commands of the desktop program.
export class Profiles {
  constructor({ invoke }) {
    this.invoke = invoke;
  }

  async list() {
    const rows = await this.invoke('list_profiles', {});
    return Array.isArray(rows) ? rows : [];
  }

  async save({ name, newName = null }) {
    if (newName === null || newName === name) return;
    await this.invoke('save_profile', { name, newName });
  }

  forget(name) {
    return this.invoke('forget_profile', { name });
  }
}

// What each pin stands for among the apps the profile can see now. A pin is never called
// unavailable before the apps have answered.
const keyOf = (projectId, path) => `${projectId}\u0000${path}`;

export class LaunchpadResolution {
  constructor(apps) {
    this.apps = Array.isArray(apps) ? new Map(apps.filter((a) => a && typeof a === 'object').map((a) => [keyOf(a.project_id, a.path), a])) : null;
  }

  static keyOf(app) {
    return keyOf(app.project_id, app.path);
  }

  // The pin as it remembers its app, in the shape of an app of "All apps", so it is searched and
  // narrowed like any other.
  static remembered(pin) {
    const path = String(pin.path ?? '');
    return {
      project: pin.project ?? '',
      project_id: pin.project_id,
      name: path.startsWith('app/') ? path.slice(4) : path,
      path,
      owner_role: pin.owner_role == null ? null : { name: pin.owner_role, is_system: false },
      created_by: null,
      has_thumbnail: false,
    };
  }

  of(pin) {
    const live = this.apps?.get(keyOf(pin.project_id, pin.path));
    if (live) return { state: 'available', app: live };
    return { state: this.apps === null ? 'pending' : 'unavailable', app: LaunchpadResolution.remembered(pin) };
  }

  static said({ state, app }) {
    if (state === 'pending') return 'Loading…';
    const owner = app?.owner_role?.name;
    return owner ? `Not available with this profile · owned by ${owner}` : 'Not available with this profile';
  }
}

// Which tab an app opens in and what the tab is called. The default branch is the app as
// published, so naming it opens the same tab as naming no branch at all.

// One line for an app wherever it is named: a project's default file is the project itself.
export function appLabel(app) {
  const project = String(app?.project ?? '');
  const name = String(app?.name ?? '');
  return name === 'index.html' ? project : `${project} / ${name}`;
}

export class AppTab {
  constructor({ project, name, branch = null, standing = null }) {
    this.project = project;
    this.name = name;
    this.standing = standing ?? null;
    this.branch = branch != null && branch !== '' && branch !== this.standing ? branch : null;
  }

  get key() {
    const key = `${this.project}/${this.name}`;
    return this.branch === null ? key : `${key}@${this.branch}`;
  }

  get label() {
    const label = appLabel(this);
    return this.branch === null ? label : `${label} · ${this.branch}`;
  }
}

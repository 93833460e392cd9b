// An app's title: the project's name, then its git mark and status badge, which are never cut.
export class AppTitle {
  constructor(actions) {
    this.actions = actions;
  }

  build(app) {
    const title = document.createElement('div');
    title.className = 'app-title';
    const name = document.createElement('span');
    name.className = 'entry-name app-title-name';
    name.textContent = app.project ?? '';
    title.append(name, ...[this.actions.gitMark(app), this.actions.statusBadge(app)].filter(Boolean));
    return title;
  }
}

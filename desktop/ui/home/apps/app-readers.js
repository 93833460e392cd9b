// An app's description and its project's branches, each read through one command of the program.
// A description request is kept on the app object, so it is asked once per reading of the list;
// a failed one is dropped so the next open asks again.
export class AppReadme {
  constructor({ invoke }) {
    this.invoke = invoke;
  }

  of(app) {
    if (!app.readme) {
      app.readme = this.invoke('app_readme', { project: app.project }).then(
        (answer) => (typeof answer?.readme === 'string' ? answer.readme : null),
        (failure) => {
          app.readme = null;
          throw failure;
        },
      );
    }
    return app.readme;
  }
}

export class AppBranches {
  constructor({ invoke }) {
    this.invoke = invoke;
  }

  async of(project) {
    const answer = await this.invoke('app_branches', { project });
    const branches = answer?.branches;
    if (!Array.isArray(branches) || branches.some((b) => typeof b?.name !== 'string')) {
      throw new Error(`the local server did not list the branches of ${project}`);
    }
    return branches.map((b) => ({ name: b.name, belongsTo: b.belongs_to ?? null }));
  }
}

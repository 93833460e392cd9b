// Where the local server serves an app. The address carries a token minted for the app's project
// and branch, so it is the server's to build, and asked for again after a restart or a role move.
export class AppUrls {
  constructor({ invoke }) {
    this.invoke = invoke;
  }

  async of(project, name, branch = null) {
    const args = { project, name };
    if (branch != null) args.branch = branch;
    const answer = await this.invoke('app_url', args);
    if (!answer || typeof answer !== 'object' || typeof answer.url !== 'string') {
      throw new Error(`the local server did not say where ${project}/${name} is served`);
    }
    return { url: answer.url, belongsTo: answer.belongs_to ?? null };
  }
}

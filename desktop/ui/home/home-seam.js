// The one place the shell waits for Home. Until the launchpad and its folders arrive, Home is an
// empty page over the account's app listing: the listing is read so the connection line and a
// role move know what the account can see, and nothing of it is drawn yet.
import { EmptyState } from '../components/empty-state.js';

export class HomeSeam {
  constructor({ invoke, mount, title, foldersToggle }) {
    this.invoke = invoke;
    // The folder tree and its toggle come with the launchpad; a toggle of nothing would mislead.
    foldersToggle.hidden = true;
    title.textContent = 'Launchpad';
    this.empty = new EmptyState();
    this.empty.says({ iconId: 'icon-layout-grid', title: 'Nothing pinned yet', text: 'Apps you open and pin show up here.' });
    mount.replaceChildren(this.empty.element);
    this.clear();
  }

  // The apps listing as a role move reads it: which apps an answered read leaves out.
  get market() {
    const seam = this;
    return {
      get answered() {
        return seam.answered;
      },
      hasLeftOut(project, name) {
        if (!seam.answered || seam.problem !== null || !Array.isArray(seam.apps)) return false;
        if (seam.unreadable.some((a) => a.project === project)) return false;
        return !seam.apps.some((a) => a.project === project && a.name === name);
      },
      get unreadable() {
        return seam.unreadable;
      },
      get summary() {
        return seam.unreadable.length > 0 ? `Some projects could not be read (${seam.unreadable.length}).` : '';
      },
    };
  }

  get unreadable() {
    return (this.apps ?? []).filter((a) => a && a.error != null);
  }

  get reading() {
    return this.readToken !== null;
  }

  // Answers whether this read settled (a read overtaken by a newer one describes nothing) and its
  // problem, or null.
  async load() {
    const token = {};
    this.readToken = token;
    this.answered = false;
    let apps = null;
    let problem = null;
    try {
      const answer = await this.invoke('list_all_apps', {});
      apps = Array.isArray(answer) ? answer : Array.isArray(answer?.apps) ? answer.apps : [];
    } catch (failure) {
      problem = failure ?? 'the apps could not be read';
    }
    if (this.readToken !== token) return { settled: false, problem: null };
    this.readToken = null;
    this.apps = apps;
    this.problem = problem;
    this.answered = true;
    return { settled: true, problem };
  }

  clear() {
    this.readToken = null;
    this.apps = null;
    this.problem = null;
    this.answered = false;
  }
}

// "All apps" as last read, and what is known about that reading: apps stay null until a read
// answers, so "not read yet" is never taken for "none".
import { AppFacets } from './app-facets.js';

const plural = (n) => (n === 1 ? 'app' : 'apps');

export class Marketplace {
  constructor() {
    this.clear();
  }

  get count() {
    return this.apps?.length ?? 0;
  }

  get facets() {
    return AppFacets.of(this.apps ?? []);
  }

  get unreadable() {
    return (this.apps ?? []).filter((a) => a.error != null);
  }

  get summary() {
    const failed = this.unreadable.length;
    const loaded = this.count - failed;
    if (failed === 0) return `Loaded ${loaded} ${plural(loaded)}.`;
    return `Loaded ${loaded} ${plural(loaded)}; ${failed} ${plural(failed)} couldn't be read.`;
  }

  appOf(project, name) {
    return (this.apps ?? []).find((a) => a.project === project && a.name === name) ?? null;
  }

  hasLeftOut(project, name) {
    if (!this.answered || this.problem !== null || this.apps === null) return false;
    if (this.unreadable.some((a) => a.project === project)) return false;
    return this.appOf(project, name) === null;
  }

  show(apps) {
    this.apps = Array.isArray(apps) ? apps.filter((a) => a && typeof a === 'object') : [];
    this.problem = null;
    this.answered = true;
  }

  awaits() {
    this.answered = false;
  }

  fail(message) {
    this.apps = [];
    this.problem = message;
    this.answered = true;
  }

  clear() {
    this.apps = null;
    this.problem = null;
    this.answered = false;
  }
}

// What Home narrows apps to: a search over their names and the values ticked under each facet. One
// rule for the launchpad and for "All apps", so the two never disagree about what matches.
import { AppFacets } from './app-facets.js';

export class AppFilter {
  constructor(needle = '', facets = new Map()) {
    this.needle = needle;
    this.facets = facets;
    Object.freeze(this);
  }

  static haystackOf(app) {
    return `${app?.project ?? ''}/${app?.name ?? ''}`.toLowerCase();
  }

  get narrowed() {
    return [...this.facets.entries()].filter(([, values]) => values && values.size > 0);
  }

  get active() {
    return this.needle !== '' || this.narrowed.length > 0;
  }

  withText(text) {
    return new AppFilter(String(text ?? '').trim().toLowerCase(), this.facets);
  }

  withFacet(id, chosen) {
    const facets = new Map(this.facets);
    facets.set(id, new Set(chosen ?? []));
    return new AppFilter(this.needle, facets);
  }

  withoutFacets() {
    return new AppFilter(this.needle, new Map());
  }

  matches(app) {
    if (!AppFilter.haystackOf(app).includes(this.needle)) return false;
    return this.narrowed.every(([id, values]) => AppFacets.valuesOf(app, id).some((v) => values.has(v)));
  }
}

// The columns of the list of apps, and what each sorts by.
import { Person } from '../../common/person.js';
import { AppFacets } from './app-facets.js';

const ALL = Object.freeze([
  { key: 'name', label: 'Name', className: '', sorts: (app) => app?.project ?? '' },
  { key: 'owner', label: 'Owner', className: 'app-row-owner', sorts: (app) => AppFacets.ownerOf(app) },
  { key: 'created', label: 'Created by', className: 'app-row-created', sorts: (app) => Person.sortKey(app?.created_by) },
  { key: 'actions', label: 'Actions', className: 'app-row-actions', hidden: true, sorts: null },
]);

export const AppColumns = {
  ALL,

  get headings() {
    return ALL.map((c) => ({ key: c.key, label: c.label, labelHidden: Boolean(c.hidden), ...(c.sorts ? { sortable: true } : {}) }));
  },

  cells(contents = {}) {
    return ALL.map((c) => {
      const td = document.createElement('td');
      if (c.className) td.className = c.className;
      const content = contents[c.key];
      if (content != null) td.append(content);
      return td;
    });
  },

  compare(app, key) {
    const column = ALL.find((c) => c.key === key);
    if (!column?.sorts) throw new Error(`no column sorts by ${key}`);
    return column.sorts(app);
  },
};

// The facets Home narrows apps by (who owns an app, who made it) with the values present among the
// apps, in the shape the filter search offers.
import { Person } from '../../common/person.js';
import { SortOrder } from '../../common/sort-order.js';
import { ResourceBadge, USER_ICON } from '../../components/resource-badge.js';

const OWNER = 'owner';
const CREATED = 'created';

const ownerOf = (app) => (typeof app?.owner_role?.name === 'string' ? app.owner_role.name : '');
const creatorOf = (app) => Person.label(app?.created_by) ?? '';

export const AppFacets = {
  OWNER,
  CREATED,
  ownerOf,
  creatorOf,

  valuesOf(app, id) {
    if (id === OWNER) return [ownerOf(app)];
    if (id === CREATED) return [creatorOf(app)];
    return [];
  },

  of(apps) {
    const facets = [];
    const roles = new Map();
    let ownerless = false;
    for (const app of apps) {
      const name = ownerOf(app);
      if (name === '') ownerless = true;
      else roles.set(name, app.owner_role);
    }
    const owners = [...roles.entries()]
      .sort(([a], [b]) => SortOrder.compare(a, b))
      .map(([name, role]) => ({ value: name, label: name, iconId: ResourceBadge.roleIcon(role) }));
    if (ownerless) owners.push({ value: '', label: 'No owner', iconId: ResourceBadge.roleIcon(null) });
    if (owners.length > 0) facets.push({ id: OWNER, label: 'Owner', noun: 'owner', options: owners });

    const people = new Map();
    let unknown = false;
    for (const app of apps) {
      const name = creatorOf(app);
      if (name === '') unknown = true;
      else if (!people.has(name)) people.set(name, app.created_by);
    }
    const creators = [...people.entries()]
      .sort(([, a], [, b]) => SortOrder.compare(Person.sortKey(a), Person.sortKey(b)))
      .map(([name]) => ({ value: name, label: name, iconId: USER_ICON }));
    if (unknown) creators.push({ value: '', label: 'Not known', iconId: USER_ICON });
    if (creators.length > 0) facets.push({ id: CREATED, label: 'Created by', noun: 'creator', options: creators });
    return facets;
  },
};

// Wording the person a server names: `{ id, name, you }`, or null for no principal at all.
const SOMEONE = 'someone you cannot see';

export const Person = {
  label(who) {
    if (!who) return null;
    if (who.you) return 'You';
    return who.name ?? null;
  },

  sortKey(who) {
    if (!who) return '\uFFFF\uFFFF';
    if (who.you) return '\u0000';
    if (who.name == null) return '\uFFFF';
    return String(who.name).toLowerCase();
  },

  belonging(who) {
    if (who?.you) return { lead: 'is yours', name: null };
    if (who?.name != null) return { lead: 'belongs to', name: String(who.name) };
    return { lead: `belongs to ${SOMEONE}`, name: null };
  },

  belongs(who) {
    const { lead, name } = Person.belonging(who);
    return name == null ? lead : `${lead} ${name}`;
  },
};

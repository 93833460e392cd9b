// What an app's Details page can say about it, in order; a fact with nothing to say is left out.
import { Person } from '../../common/person.js';

const present = (v) => v != null && v !== '';

export const AppFacts = {
  of(app) {
    const facts = [
      { key: 'file', label: 'File', kind: 'text', value: String(app.name ?? '').toLowerCase() === 'index.html' ? null : app.name },
      { key: 'description', label: 'Description', kind: 'text', value: app.description },
      { key: 'status', label: 'Status', kind: 'status', value: app },
      { key: 'owner', label: 'Owner', kind: 'owner', value: app.owner_role },
      { key: 'created', label: 'Created by', kind: 'user', value: Person.label(app.created_by) },
      { key: 'business', label: 'Business contact', kind: 'text', value: app.business_contact },
      { key: 'technical', label: 'Technical contact', kind: 'text', value: app.technical_contact },
      { key: 'problem', label: 'Problem', kind: 'problem', value: app.error },
    ];
    return facts.filter((f) => present(f.value));
  },
};

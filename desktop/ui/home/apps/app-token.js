// The id an app of "All apps" carries while dragged: "app:", its project id, ":", its path. Folder
// and pin ids are hexadecimal and never read as one.
const PREFIX = 'app:';

export const AppToken = {
  PREFIX,

  of(app) {
    return `${PREFIX}${app.project_id}:${app.path}`;
  },

  read(id) {
    if (typeof id !== 'string' || !id.startsWith(PREFIX)) return null;
    const rest = id.slice(PREFIX.length);
    const colon = rest.indexOf(':');
    if (colon < 0) return null;
    const project = rest.slice(0, colon);
    if (!/^-?\d+$/.test(project) || !Number.isSafeInteger(Number(project))) return null;
    return { project_id: Number(project), path: rest.slice(colon + 1) };
  },
};

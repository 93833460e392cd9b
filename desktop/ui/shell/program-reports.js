// What the page says when the program reports, unasked, what it set up on this machine: the coding
// agents it configured and whether it could put the command-line tool on the PATH.
const namesOf = (list) => (Array.isArray(list) ? list.map(String) : []);

export const ProgramReports = {
  // One report, or null when the program configured nothing and nothing failed.
  agents(payload) {
    const configured = namesOf(payload?.configured);
    const failed = namesOf(payload?.failed);
    if (configured.length === 0 && failed.length === 0) return null;
    const parts = [];
    if (configured.length > 0) parts.push(`Configured ${configured.join(', ')} for brevora`);
    if (failed.length > 0) parts.push(`couldn't configure ${failed.join(', ')}`);
    return { text: parts.join('; '), isError: failed.length > 0 };
  },

  // An error for the status bar, a notice for the notice bar, or nothing for an empty payload.
  path(payload) {
    if (typeof payload?.error === 'string') return { error: `Couldn't add brevora to your PATH: ${payload.error}` };
    if (typeof payload?.notice === 'string' && payload.notice !== '') return { notice: payload.notice };
    return null;
  },
};

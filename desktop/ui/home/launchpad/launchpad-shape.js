// Whether a launchpad the local server answered is a tree the page can hold: folders and pins of
// the expected kinds, each id once, nested no deeper than the page can walk. Anything else is
// refused as a whole rather than drawn in part.
const DEEPEST = 64;

const isText = (v) => typeof v === 'string';

export function launchpadShapeProblem(root) {
  const seen = new Set();
  const stack = [{ entry: root, depth: 0, folderOnly: true }];
  while (stack.length > 0) {
    const { entry, depth, folderOnly } = stack.pop();
    if (!entry || typeof entry !== 'object' || !isText(entry.id) || seen.has(entry.id)) return 'an entry without an id of its own';
    seen.add(entry.id);
    if (entry.kind === 'folder') {
      if (!isText(entry.name) || !Array.isArray(entry.children)) return `the folder ${entry.id} is not complete`;
      if (depth > DEEPEST) return 'folders nested too deep';
      for (const child of entry.children) stack.push({ entry: child, depth: depth + 1, folderOnly: false });
    } else if (folderOnly || entry.kind !== 'pin' || !Number.isInteger(entry.project_id) || !isText(entry.path)) {
      return `the entry ${entry.id} is neither a folder nor a pin`;
    }
  }
  return null;
}

// The only place that asks the program for the launchpad: reads it, saves it over the revision last
// answered, and checks the limits that come with every answer.
import { launchpadShapeProblem } from './launchpad-shape.js';
import { LaunchpadTree } from './launchpad-tree.js';

const LIMITS = ['depth', 'entries', 'name'];

function hex(bytes) {
  return [...bytes].map((b) => b.toString(16).padStart(2, '0')).join('');
}

export class LaunchpadStore {
  constructor({ invoke, newId = LaunchpadStore.randomId }) {
    this.invoke = invoke;
    this.newId = newId;
    this.forget();
  }

  // Not a UUID: the web view offers those only in a secure context.
  static randomId() {
    return hex(globalThis.crypto.getRandomValues(new Uint8Array(16)));
  }

  async load() {
    return this.read(await this.invoke('launchpad', {})).tree;
  }

  async save(tree) {
    const answer = await this.invoke('save_launchpad', { basedOn: this.revision, root: tree.root });
    return this.read(answer);
  }

  forget() {
    this.revision = null;
    this.owner = { name: null };
  }

  read(answer) {
    const a = answer && typeof answer === 'object' ? answer : {};
    if (a.owner && typeof a.owner === 'object') this.owner = { name: typeof a.owner.name === 'string' ? a.owner.name : null };
    const launchpad = a.launchpad && typeof a.launchpad === 'object' ? a.launchpad : null;
    // Taken before judging the rest: a save that landed is what the next one builds on.
    if (launchpad && Number.isInteger(launchpad.revision) && launchpad.revision >= 0) this.revision = launchpad.revision;
    const limits = a.limits && typeof a.limits === 'object' ? a.limits : {};
    const missing = LIMITS.filter((k) => !Number.isInteger(limits[k]) || limits[k] <= 0);
    if (missing.length > 0) {
      throw new Error(`The local server did not say how large a launchpad may grow (${missing.join(', ')}). It is likely older than this window: restart Brevora.`);
    }
    const problem = launchpad ? launchpadShapeProblem(launchpad.root) : 'no launchpad';
    if (problem !== null) throw new Error(`The local server answered a launchpad this window cannot read (${problem}).`);
    const kept = { depth: limits.depth, entries: limits.entries, name: limits.name };
    return { saved: a.saved !== false, tree: new LaunchpadTree(launchpad.root, kept, this.newId) };
  }
}

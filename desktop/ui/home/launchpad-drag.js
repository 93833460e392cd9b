// The mechanics of dragging on Home: what can be picked up, what takes a drop and where, the marks
// drawn meanwhile, and opening a folder held over. What a drop means is the owner's.
import { DropZone } from './launchpad/drop-zone.js';

const LINGER = 800;
const MARKS = { into: 'launchpad-drop-into', before: 'launchpad-drop-before', after: 'launchpad-drop-after', refused: 'launchpad-drop-refused' };
const DRAGGING = 'launchpad-dragging';

export class LaunchpadDrag {
  static LINGER = LINGER;

  constructor({ canDrop, onInto, onBeside, onGather, onLinger = () => {}, clock = globalThis }) {
    Object.assign(this, { canDrop, onInto, onBeside, onGather, onLinger, clock });
    this.carried = null;
    this.marked = null;
    this.lingering = null;
  }

  carries(element, id) {
    element.draggable = true;
    element.addEventListener('dragstart', (event) => {
      event.stopPropagation();
      this.carried = id;
      element.classList.add(DRAGGING);
      event.dataTransfer.effectAllowed = 'move';
      event.dataTransfer.setData('text/plain', id);
    });
    element.addEventListener('dragend', () => {
      element.classList.remove(DRAGGING);
      this.unmark();
      this.carried = null;
    });
  }

  allowed(id, folderId) {
    return id !== null && id !== folderId && this.canDrop(id, folderId);
  }

  into(element, folder) {
    const folderOf = () => (typeof folder === 'function' ? folder() : folder);
    this.target(element, () => {
      const id = folderOf();
      return { zone: this.allowed(this.carried, id) ? 'into' : 'refused', folderId: id };
    }, (carried, { folderId }) => this.onInto(carried, folderId));
  }

  beside(element, { id, folder = false, axis, parentId, ordered = true }) {
    this.target(element, (event) => {
      if (this.carried === id) return { zone: null };
      let zone = DropZone.of({ box: element.getBoundingClientRect(), point: { x: event.clientX, y: event.clientY }, axis });
      if (!ordered && zone !== 'into') return { zone: 'refused' };
      const where = zone === 'into' && folder ? id : parentId;
      if (!this.allowed(this.carried, where)) zone = 'refused';
      return { zone, folderId: folder && zone === 'into' ? id : null };
    }, (carried, { zone }) => {
      if (zone === 'into' && folder) this.onInto(carried, id);
      else if (zone === 'into') this.onGather(carried, id);
      else this.onBeside(carried, id, zone);
    });
  }

  target(element, judge, drop) {
    element.addEventListener('dragover', (event) => {
      if (this.carried === null) return;
      event.stopPropagation();
      const answer = judge(event);
      if (answer.zone === null) {
        this.unmark();
        return;
      }
      if (answer.zone !== 'refused') {
        event.preventDefault();
        event.dataTransfer.dropEffect = 'move';
      }
      this.mark(element, MARKS[answer.zone], answer.zone === 'into' ? answer.folderId : null);
    });
    element.addEventListener('dragleave', (event) => {
      if (event.relatedTarget && element.contains(event.relatedTarget)) return;
      if (this.marked?.element === element) this.unmark();
    });
    element.addEventListener('drop', (event) => {
      if (this.carried === null) this.carried = event.dataTransfer?.getData('text/plain') || null;
      if (this.carried === null) return;
      event.stopPropagation();
      const answer = judge(event);
      if (answer.zone === null || answer.zone === 'refused') return;
      event.preventDefault();
      const carried = this.carried;
      this.unmark();
      this.carried = null;
      drop(carried, answer);
    });
  }

  mark(element, className, lingerOn) {
    if (this.marked?.element === element && this.marked.className === className) return;
    this.unmark();
    element.classList.add(className);
    this.marked = { element, className };
    if (lingerOn != null) {
      this.lingering = this.clock.setTimeout(() => {
        this.lingering = null;
        this.onLinger(lingerOn);
      }, LINGER);
    }
  }

  unmark() {
    if (this.lingering !== null) this.clock.clearTimeout(this.lingering);
    this.lingering = null;
    this.marked?.element.classList.remove(this.marked.className);
    this.marked = null;
  }
}

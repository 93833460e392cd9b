// A row of items wider than its space, scrolled sideways, with buttons that page it and a way to
// bring one item wholly into view.
import { Motion } from '../common/motion.js';

const PAGE = 0.8;

export class ScrollStrip {
  constructor({ viewport, previous, next, motion = new Motion(), frame = (f) => requestAnimationFrame(f) }) {
    this.viewport = viewport;
    this.previous = previous;
    this.next = next;
    this.motion = motion;
    this.frame = frame;
    this.wanted = null;
    this.aimed = null;
    viewport.addEventListener('scroll', () => this.update());
    if (typeof ResizeObserver === 'function') new ResizeObserver(() => this.update()).observe(viewport);
    previous.addEventListener('click', () => this.page(-1));
    next.addEventListener('click', () => this.page(1));
    viewport.addEventListener('wheel', (event) => this.onWheel(event), { passive: false });
    this.update();
  }

  overflows() {
    return this.viewport.scrollWidth - this.viewport.clientWidth > 1;
  }

  update() {
    const v = this.viewport;
    const overflows = this.overflows();
    const before = v.scrollLeft > 0;
    const after = v.scrollLeft + v.clientWidth < v.scrollWidth - 1;
    this.previous.hidden = !overflows;
    this.next.hidden = !overflows;
    this.previous.disabled = !before;
    this.next.disabled = !after;
    v.dataset.more = [before ? 'start' : null, after ? 'end' : null].filter(Boolean).join(' ');
    this.settle();
  }

  reveal(item) {
    this.wanted = item;
    this.aimed = null;
    this.settle();
    this.frame(() => this.settle());
  }

  settle() {
    const item = this.wanted;
    if (!item) return;
    if (!item.isConnected) {
      this.forget();
      return;
    }
    const v = this.viewport;
    const { start, width } = this.placeOf(item);
    const end = start + width;
    const visible = v.clientWidth;
    let target = null;
    if (width >= visible || start < v.scrollLeft) target = start;
    else if (end > v.scrollLeft + visible) target = end - visible;
    if (target === null || Math.round(target) === Math.round(v.scrollLeft)) {
      this.forget();
      return;
    }
    const room = Math.round(v.scrollWidth - visible);
    if (this.aimed && this.aimed.left === Math.round(target) && this.aimed.room === room) return;
    this.aimed = { left: Math.round(target), room };
    this.scrollTo(target);
  }

  // Where the item lies in the row's own scrolled coordinates. Its offset would be measured from
  // whichever ancestor happens to be positioned, which need not be the row.
  placeOf(item) {
    const v = this.viewport;
    const row = v.getBoundingClientRect();
    const box = item.getBoundingClientRect();
    return { start: box.left - row.left - v.clientLeft + v.scrollLeft, width: box.width };
  }

  forget() {
    this.wanted = null;
    this.aimed = null;
  }

  page(direction) {
    this.forget();
    this.scrollTo(this.viewport.scrollLeft + direction * PAGE * this.viewport.clientWidth);
  }

  scrollTo(left) {
    const smooth = this.motion.wanted;
    this.viewport.scrollTo({ left, behavior: smooth ? 'smooth' : 'auto' });
  }

  onWheel(event) {
    if (!this.overflows() || Math.abs(event.deltaY) <= Math.abs(event.deltaX)) return;
    this.forget();
    event.preventDefault();
    this.viewport.scrollLeft += event.deltaY;
  }
}

// The draggable edge that resizes a panel and remembers its width.
export const RESIZE_STEP = 24;

export class ResizeEdge {
  constructor({ target, width, edge = 'start', label, className = '' }) {
    this.target = target;
    this.width = width;
    this.edge = edge;
    this.dragging = false;
    this.element = document.createElement('div');
    this.element.className = className ? `resize-edge ${className}` : 'resize-edge';
    this.element.dataset.edge = edge;
    this.element.tabIndex = 0;
    this.element.setAttribute('role', 'separator');
    this.element.setAttribute('aria-orientation', 'vertical');
    this.element.setAttribute('aria-label', label);

    this.element.addEventListener('pointerdown', (event) => {
      this.dragging = true;
      this.element.setPointerCapture?.(event.pointerId);
      event.preventDefault();
    });
    this.element.addEventListener('pointermove', (event) => {
      if (!this.dragging) return;
      const box = this.target.getBoundingClientRect();
      this.resize(this.edge === 'start' ? box.right - event.clientX : event.clientX - box.left);
    });
    const end = (event) => {
      if (!this.dragging) return;
      this.dragging = false;
      if (this.element.hasPointerCapture?.(event.pointerId)) this.element.releasePointerCapture(event.pointerId);
      this.width.keep(this.current());
    };
    this.element.addEventListener('pointerup', end);
    this.element.addEventListener('pointercancel', end);
    this.element.addEventListener('keydown', (event) => {
      const grow = this.edge === 'start' ? 'ArrowLeft' : 'ArrowRight';
      const shrink = this.edge === 'start' ? 'ArrowRight' : 'ArrowLeft';
      if (event.key !== grow && event.key !== shrink) return;
      event.preventDefault();
      this.resize(this.current() + (event.key === grow ? RESIZE_STEP : -RESIZE_STEP));
      this.width.keep(this.current());
    });
    this.resize(width.value);
  }

  current() {
    const set = parseFloat(this.target.style.width);
    return Number.isFinite(set) ? set : this.target.getBoundingClientRect().width;
  }

  resize(wanted) {
    const size = this.width.clamp(Math.round(wanted));
    this.target.style.width = `${size}px`;
    this.element.setAttribute('aria-valuenow', String(size));
    this.element.setAttribute('aria-valuemin', String(this.width.min));
    this.element.setAttribute('aria-valuemax', String(this.width.max));
  }
}

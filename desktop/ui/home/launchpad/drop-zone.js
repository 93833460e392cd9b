// What a pointer over an element means while something is dragged: into it (its middle half), or
// before or after it along the axis its siblings run.
const INTO = 0.5;

export const DropZone = {
  INTO,

  of({ box, point, axis }) {
    const start = axis === 'x' ? box.left : box.top;
    const size = axis === 'x' ? box.width : box.height;
    if (!(size > 0)) return 'before';
    const share = ((axis === 'x' ? point.x : point.y) - start) / size;
    const edge = (1 - INTO) / 2;
    if (share > edge && share < 1 - edge) return 'into';
    return share < 0.5 ? 'before' : 'after';
  },
};

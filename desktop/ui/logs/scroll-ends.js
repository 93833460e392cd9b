// Which end of the scrolling log the reader is near, and where to scroll to keep their place,
// from plain geometry.
const OLDER_MARGIN_PX = 80;
const NEWEST_MARGIN_PX = 40;

function near(end, { scrollTop, scrollHeight, clientHeight }, margin) {
  return end === 'top' ? scrollTop < margin : scrollHeight - scrollTop - clientHeight < margin;
}

export class ScrollEnds {
  constructor(order) {
    this.order = order;
  }

  // Paging has to start before the reader arrives.
  atOlderEnd(metrics) {
    return near(this.order.olderEnd, metrics, OLDER_MARGIN_PX);
  }

  // Only a reader already at the tail is carried along.
  atNewestEnd(metrics) {
    return near(this.order.newestEnd, metrics, NEWEST_MARGIN_PX);
  }

  toNewest(metrics) {
    return this.order.newestEnd === 'top' ? 0 : metrics.scrollHeight;
  }

  distanceFromBottom(metrics) {
    return metrics.scrollHeight - metrics.scrollTop;
  }

  // Rows added below move nothing; rows added above push the line being read down by their height.
  keepingPlace(metrics, before) {
    return this.order.olderEnd === 'bottom' ? metrics.scrollTop : metrics.scrollHeight - before;
  }
}

// Plays animations unless the reader asked the system for less motion. Every answer is a promise
// that settles when the animation is over (or at once when nothing plays), never a rejection.
export class Motion {
  constructor(query = globalThis.matchMedia?.('(prefers-reduced-motion: reduce)') ?? null) {
    this.query = query;
  }

  get wanted() {
    return !this.query?.matches;
  }

  play(element, frames, duration) {
    if (!this.wanted || typeof element?.animate !== 'function') return Promise.resolve();
    let animation;
    try {
      animation = element.animate(frames, { duration, easing: 'ease', fill: 'both' });
    } catch {
      return Promise.resolve();
    }
    return animation.finished.then(
      () => animation.cancel(),
      () => {},
    );
  }

  // Stops whatever still plays on `element`; its pending answers settle quietly.
  static cancel(element) {
    for (const a of element?.getAnimations?.() ?? []) a.cancel();
  }
}

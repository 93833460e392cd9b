// Reading "All apps". Reads overlap (a refresh over a quiet reread, a reconnect over either); a
// counter lets only the newest one's answer, and its end, count.
import { Problem } from '../../common/problem.js';

export class AppListing {
  constructor({ invoke, market, say = () => {}, onRead = () => {} }) {
    Object.assign(this, { invoke, market, say, onRead });
    this.counter = 0;
    this.reading = false;
  }

  async read({ quiet = false } = {}) {
    this.counter += 1;
    const mine = this.counter;
    this.reading = true;
    this.market.awaits();
    if (!quiet) this.say('Loading apps…', { loading: true });
    this.onRead();
    try {
      const answer = await this.invoke('list_all_apps', {});
      if (mine !== this.counter) return false;
      this.market.show(answer && typeof answer === 'object' ? answer.apps : null);
      const failed = this.market.unreadable.length > 0;
      if (!quiet || failed) this.say(this.market.summary, { isError: failed });
    } catch (failure) {
      if (mine !== this.counter) return false;
      const text = Problem.saying(failure, "Couldn't reach the Brevora backend.");
      this.market.fail(text);
      this.say(text, { isError: true });
    }
    this.reading = false;
    this.onRead();
    return true;
  }

  forget() {
    this.counter += 1;
    this.reading = false;
    this.market.clear();
  }
}

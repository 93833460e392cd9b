// The two things an app may ask of the page by posting to its parent: print a snapshot, or save a
// file. Only the current frame of an open app tab is heard, and only while it still stands on the
// origin the tab opened it on: a frame that navigated to another loopback service is not that app.
import { Problem } from '../common/problem.js';

const PRINT = 'brevora-print';
const SAVE = 'brevora-save';

async function bytesOf(content) {
  if (typeof content === 'string') return new TextEncoder().encode(content).buffer;
  if (content instanceof ArrayBuffer) return content;
  if (typeof Blob === 'function' && content instanceof Blob) return content.arrayBuffer();
  return null;
}

function isContent(content) {
  return typeof content === 'string' || content instanceof ArrayBuffer || (typeof Blob === 'function' && content instanceof Blob);
}

export class AppRequests {
  constructor({ invoke, tabs, onError = () => {} }) {
    Object.assign(this, { invoke, tabs, onError });
  }

  // Answers the request's promise, or null for a message that is not ours to hear.
  handle(event) {
    const data = event?.data;
    if (!data || typeof data !== 'object' || (data.type !== PRINT && data.type !== SAVE)) return null;
    const tab = this.tabs.owning(event.source);
    if (!tab || typeof tab.origin !== 'string' || event.origin !== tab.origin) return null;
    if (data.type === PRINT) {
      if (typeof data.url !== 'string') return null;
      return this.asking('print', tab, () => this.invoke('print_app', { url: data.url, title: tab.label }));
    }
    if (typeof data.name !== 'string' || !isContent(data.content)) return null;
    const name = data.name;
    return this.asking('save a file from', tab, async () => {
      const bytes = await bytesOf(data.content);
      return this.invoke('save_app_file', bytes, { headers: { 'x-brevora-file-name': encodeURIComponent(name) } });
    });
  }

  async asking(verb, tab, run) {
    try {
      await run();
    } catch (failure) {
      this.onError(`Could not ${verb} ${tab.label}: ${Problem.saying(failure)}`);
    }
  }
}

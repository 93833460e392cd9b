// The pane of an app tab: a sandboxed frame on the local server's loopback origin, a loader over
// it while it loads, and the state it needs to live through restarts of the local server and moves
// of the session into another role. Its origin rule is the page's half of the policy's frame-src.
import { spinner } from '../common/dom.js';

export const LOAD_DEADLINE_MS = 15000;
export const LOOPBACK_HOSTS = Object.freeze(['127.0.0.1', 'localhost']);
const SANDBOX = 'allow-scripts allow-same-origin allow-modals allow-downloads';

// Page states: the page is this role's; a role move happened; an address asked after a move is
// loading; no new address is coming.
const STANDS = 'stands';
const ROLE_LEFT = 'role-left';
const REPLACING = 'replacing';
const BLANK = 'blank';

export function frameableUrl(url, base = location.href) {
  let parsed = null;
  try {
    parsed = new URL(url, base);
  } catch {
    parsed = null;
  }
  // The scheme test rejects schemes whose opaque origins all compare equal; the origin test
  // rejects the shell's own pages, served over loopback http on some platforms.
  if (!parsed || parsed.protocol !== 'http:' || !LOOPBACK_HOSTS.includes(parsed.hostname) || parsed.origin === new URL(base).origin) {
    throw new Error(`refusing to frame ${url}: a user app is served over http by the sidecar, from an origin that is not the shell's`);
  }
  return parsed.href;
}

export class FramedTab {
  static userApp(key, url, { clock = globalThis } = {}) {
    const tab = new FramedTab(key, clock);
    tab.point(url);
    return tab;
  }

  constructor(key, clock) {
    this.key = key;
    this.clock = clock;
    this.state = STANDS;
    this.covered = false;
    this.newPageHeld = false;
    this.navigating = false;
    this.deadline = null;

    this.element = document.createElement('div');
    this.element.className = 'tabview';
    this.element.dataset.tab = key;
    this.page = document.createElement('div');
    this.page.className = 'tabview-page';
    this.frame = this.makeFrame();
    this.notReloadedLine = document.createElement('p');
    this.notReloadedLine.className = 'tabview-not-reloaded muted';
    this.notReloadedLine.setAttribute('role', 'status');
    this.notReloadedLine.textContent = 'This app could not be reloaded in the new role.';
    this.notReloadedLine.hidden = true;
    this.loader = document.createElement('div');
    this.loader.className = 'tab-overlay tab-loading';
    this.loader.append(spinner());
    this.loader.hidden = true;
    this.page.append(this.frame, this.notReloadedLine, this.loader);
    this.element.append(this.page);
  }

  makeFrame() {
    const frame = document.createElement('iframe');
    frame.title = this.key;
    frame.setAttribute('sandbox', SANDBOX);
    frame.addEventListener('load', () => {
      // A frame element without an address fires a load of its own.
      if (frame === this.frame && frame.getAttribute('src')) this.loaded();
    });
    frame.addEventListener('error', () => {
      if (frame === this.frame) this.failed();
    });
    return frame;
  }

  says(node) {
    this.element.classList.add('tabview-said');
    this.element.insertBefore(node, this.page);
  }

  isAppWindow(source) {
    return Boolean(source) && source === this.frame.contentWindow;
  }

  get isBlank() {
    return this.state === BLANK;
  }

  point(url) {
    const href = frameableUrl(url);
    this.covered = this.newPageHeld;
    if (this.state !== STANDS) this.state = REPLACING;
    this.notReloadedLine.hidden = true;
    this.startLoad();
    this.frame.src = href;
  }

  reload() {
    if (this.state === ROLE_LEFT) return;
    this.startLoad();
    this.frame.src = this.frame.src;
  }

  startLoad() {
    this.clearDeadline();
    this.navigating = true;
    this.loader.hidden = false;
    // A frame can stall and fire neither load nor error; the loader blocks clicks, so it may not
    // cover the tab forever.
    this.deadline = this.clock.setTimeout(() => {
      this.deadline = null;
      this.failed();
    }, LOAD_DEADLINE_MS);
  }

  clearDeadline() {
    if (this.deadline !== null) this.clock.clearTimeout(this.deadline);
    this.deadline = null;
  }

  loaded() {
    this.clearDeadline();
    this.navigating = false;
    if (this.state === REPLACING) this.state = STANDS;
    if (!this.covered) {
      this.hide(false);
      this.loader.hidden = true;
    }
  }

  // Some engines leave the old document under the new address on a failed connection, so only a
  // load counts as replacing the page.
  failed() {
    if (this.state === REPLACING) this.goBlank();
    else this.loaded();
  }

  goBlank() {
    this.state = BLANK;
    this.endPage();
    this.notReloadedLine.hidden = false;
    if (!this.newPageHeld) {
      this.covered = false;
      this.hide(false);
      this.loader.hidden = true;
    }
  }

  // A new element is what ends the old document in every engine.
  endPage() {
    this.clearDeadline();
    this.navigating = false;
    const fresh = this.makeFrame();
    this.frame.replaceWith(fresh);
    this.frame = fresh;
  }

  hide(hidden) {
    this.element.classList.toggle('tabview-covered', hidden);
    this.element.inert = hidden;
    if (hidden && this.element.contains(document.activeElement)) document.activeElement.blur?.();
    if (hidden && document.activeElement === this.frame) window.focus();
  }

  showTab() {
    this.hide(false);
    this.loader.hidden = !this.navigating;
  }

  cover() {
    this.covered = true;
    this.hide(true);
    this.loader.hidden = false;
  }

  roleLeft() {
    this.state = ROLE_LEFT;
    this.newPageHeld = true;
    this.cover();
    this.endPage();
  }

  uncover() {
    if (!this.covered || this.state === ROLE_LEFT) return;
    this.covered = false;
    this.newPageHeld = false;
    if (this.state !== REPLACING) this.showTab();
  }

  revealNewPage() {
    if (!this.newPageHeld) return;
    this.newPageHeld = false;
    if (this.state === ROLE_LEFT) return;
    this.covered = false;
    if (this.state !== REPLACING) this.showTab();
  }

  notReloaded() {
    if (this.state === ROLE_LEFT) this.goBlank();
  }

  release() {
    this.clearDeadline();
  }
}

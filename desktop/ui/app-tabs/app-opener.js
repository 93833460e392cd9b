// Opening an app in its tab: the address is asked of the local server, the tab remembers the
// origin it was opened on (the only origin its frame's requests are heard from), and a branch tab
// wears its banner. The address is asked again after a restart or a role move.
import { Problem } from '../common/problem.js';
import { FramedTab, frameableUrl } from '../shell/framed-tab.js';
import { AppTab } from './app-tab.js';
import { AppUrls } from './app-urls.js';
import { BranchBanner } from './branch-banner.js';

export class AppOpener {
  constructor({ invoke, tabs, standingOf = () => null, onDetails = () => {}, say = () => {}, record = () => {} }) {
    Object.assign(this, { tabs, standingOf, onDetails, say, record });
    this.urls = new AppUrls({ invoke });
  }

  // Answers whether a tab opened (or was already open).
  async open(project, name, branch = null, app = null) {
    const standing = app?.default_branch ?? this.standingOf(project, name) ?? null;
    const tab = new AppTab({ project, name, branch, standing });
    if (this.tabs.has(tab.key)) return this.bringForward(tab.key);
    let served;
    try {
      served = await this.urls.of(project, name, tab.branch);
      served.url = frameableUrl(served.url);
    } catch (failure) {
      this.say(`Could not open ${tab.label}: ${Problem.saying(failure)}`, { isError: true });
      return false;
    }
    if (this.tabs.has(tab.key)) return this.bringForward(tab.key);
    this.show(tab, served);
    // The control that asked may be gone, and the page must not jump to it.
    this.tabs.focusActive();
    return true;
  }

  bringForward(key) {
    this.tabs.activate(key);
    this.tabs.focusActive();
    return true;
  }

  show(tab, served) {
    let framed = null;
    let origin = new URL(served.url).origin;
    const { project, name } = tab;
    // Each re-ask is a new one and only the newest answer counts: an older one landing late
    // would point the frame at an address the server no longer honours.
    let asks = 0;
    const repoint = async () => {
      asks += 1;
      const mine = asks;
      try {
        const again = await this.urls.of(project, name, tab.branch);
        const url = frameableUrl(again.url);
        if (mine !== asks) return;
        origin = new URL(url).origin;
        framed.point(url);
      } catch (failure) {
        this.record(`could not re-open ${tab.key}: ${Problem.saying(failure)}`);
        if (mine === asks) framed.notReloaded();
      }
    };
    this.tabs.show({
      key: tab.key,
      label: tab.label,
      title: tab.label,
      build: () => {
        framed = FramedTab.userApp(tab.key, served.url);
        if (tab.branch !== null) {
          const banner = new BranchBanner({ branch: tab.branch, standing: tab.standing, belongsTo: served.belongsTo, onDefault: () => this.open(project, name, null) });
          framed.says(banner.element);
        }
        return framed.element;
      },
      release: () => framed?.release(),
      // A blank frame has no page to reload: only a new address brings the app back.
      refresh: () => (framed?.isBlank ? repoint() : framed?.reload()),
      repoint,
      owns: (source) => Boolean(framed?.isAppWindow(source)),
      origin: () => origin,
      details: () => this.onDetails(project, name),
      app: { project, name },
      framed: () => framed,
    });
  }
}

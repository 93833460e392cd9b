// The shell's tabs and framed panes on a page of their own, for the browser tests: `window.shell`
// opens app tabs and reaches the parts, with a role move driven by a market the test sets.
import { ScrollStrip } from '/components/scroll-strip.js';
import { FramedTab, frameableUrl } from '/shell/framed-tab.js';
import { RoleMoveViews } from '/shell/role-move-views.js';
import { Tabs } from '/shell/tabs.js';

const el = (id) => document.getElementById(id);
const said = [];
const market = { answered: false, leftOut: [], hasLeftOut: (project, name) => market.leftOut.includes(`${project}/${name}`), unreadable: [], summary: '' };
const tabs = new Tabs({
  onChange: () => tabs.render(),
  strip: new ScrollStrip({ viewport: el('tab-scroll'), previous: el('tabs-previous'), next: el('tabs-next') }),
});
let homeCovered = false;
const moves = new RoleMoveViews({
  tabs,
  coverHome: (covered) => (homeCovered = covered),
  readHome: async () => {},
  market,
  say: (text, options) => said.push([text, options?.isError ?? false]),
  after: (ms, run) => setTimeout(run, ms),
});

function openApp(project, name, url) {
  const key = `${project}/${name}`;
  let framed = null;
  tabs.show({
    key,
    label: project,
    build: () => {
      framed = FramedTab.userApp(key, url);
      return framed.element;
    },
    release: () => framed.release(),
    repoint: () => framed.point(url),
    refresh: () => framed.reload(),
    owns: (source) => framed.isAppWindow(source),
    app: { project, name },
    framed: () => framed,
  });
  return framed;
}

window.shell = { tabs, moves, market, said, openApp, FramedTab, frameableUrl, homeCovered: () => homeCovered };
tabs.render();
document.body.dataset.ready = 'true';

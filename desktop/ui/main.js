// Composition root of the page: each part is built here once and handed `invoke` and `listen`,
// so no module reaches for the shell's global itself and tests can hand in a fake bridge.
import { shellBridge } from './common/bridge.js';
import { el } from './common/dom.js';

const SCREENS = ['connect', 'booting', 'shell'];

function showScreen(name) {
  for (const id of SCREENS) el(id).hidden = id !== name;
}

const bridge = shellBridge();
showScreen('booting');
Object.freeze(bridge);

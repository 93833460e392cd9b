// Composition root of the page: builds each part once and hands it what it needs.
import { shellBridge } from './common/bridge.js';
import { el } from './common/dom.js';

const bridge = shellBridge();

function showScreen(name) {
  for (const id of ['connect', 'booting', 'shell']) el(id).hidden = id !== name;
}

showScreen('booting');
void bridge;

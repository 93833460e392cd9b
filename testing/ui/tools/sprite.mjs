// The page's icon sprite, drawn from the pinned lucide-static package (ISC licence). Prints the
// sprite block; with --write it replaces the block between the sprite markers of index.html.
// The unit tests check that the committed block equals what this makes.
import { readFileSync, writeFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));
export const pagePath = join(process.env.BREVORA_UI_DIR ?? join(here, '../../../desktop/ui'), 'index.html');

// Sprite id → Lucide icon name.
export const ICONS = {
  'icon-layout-grid': 'layout-grid',
  'icon-list': 'list',
  'icon-copy': 'copy',
  'icon-circle-alert': 'circle-alert',
  'icon-git-branch': 'git-branch',
  'icon-eye-off': 'eye-off',
  'icon-eye': 'eye',
  'icon-circle-x': 'circle-x',
  'icon-info': 'info',
  'reveal-mark': 'folder',
  'icon-settings': 'settings',
  'icon-home': 'house',
  'icon-chevron-left': 'chevron-left',
  'icon-chevron-right': 'chevron-right',
  'icon-chevron-down': 'chevron-down',
  'icon-refresh': 'refresh-cw',
  'icon-check': 'check',
  'icon-sliders': 'sliders-horizontal',
  'icon-filter': 'funnel',
  'icon-folder': 'folder',
  'icon-panel-left': 'panel-left',
  'icon-folder-open': 'folder-open',
  'icon-app-window': 'app-window',
  'icon-folder-plus': 'folder-plus',
  'icon-folder-input': 'folder-input',
  'icon-pin': 'pin',
  'icon-trash': 'trash-2',
  'icon-plus': 'plus',
  'icon-search': 'search',
  'icon-x': 'x',
  'icon-pencil': 'pencil',
  'icon-monitor': 'monitor',
  'icon-sun': 'sun',
  'icon-moon': 'moon',
  'icon-shield-user': 'shield-user',
  'icon-user': 'user',
  'icon-shield-check': 'shield-check',
  'icon-ellipsis': 'ellipsis',
  'icon-arrow-left-right': 'arrow-left-right',
  'icon-log-out': 'log-out',
};

// The brand mark: the wordmark's three bands in the brand blues.
const BRAND_MARK =
  '<symbol id="brand-mark" viewBox="0 0 24 24">' +
  '<path fill="#2760ff" d="M2 2h9.5c4.8 0 7.5 2.2 7.5 5.6 0 2.2-1.2 3.7-3.1 4.4H2z"/>' +
  '<path fill="#278bff" d="M2 13.1h14c1.8.6 3 2 3 4v.3H2z"/>' +
  '<path fill="#52a7ff" d="M2 18.5h16.8c-.7 2-3 3.1-6.5 3.1H2z"/></symbol>';

export const BEGIN = '<!-- sprite:begin -->';
export const END = '<!-- sprite:end -->';

function lucideBody(name) {
  const require = createRequire(import.meta.url);
  const file = require.resolve(`lucide-static/icons/${name}.svg`);
  const svg = readFileSync(file, 'utf8');
  const inner = svg.slice(svg.indexOf('>', svg.indexOf('<svg')) + 1, svg.lastIndexOf('</svg>'));
  return inner.split('\n').map((line) => line.trim()).filter(Boolean).join('');
}

export function spriteBlock() {
  const symbols = Object.entries(ICONS).map(
    ([id, name]) => `<symbol id="${id}" viewBox="0 0 24 24">${lucideBody(name)}</symbol>`,
  );
  return [
    BEGIN,
    '<svg class="sprite" aria-hidden="true" xmlns="http://www.w3.org/2000/svg">',
    '<!-- Interface icons from Lucide set (ISC licence) -->',
    BRAND_MARK,
    ...symbols,
    '</svg>',
    END,
  ].join('\n');
}

export function committedBlock(html) {
  const start = html.indexOf(BEGIN);
  const end = html.indexOf(END);
  if (start < 0 || end < start) throw new Error('index.html has no sprite markers');
  return html.slice(start, end + END.length);
}

if (process.argv[1] === fileURLToPath(import.meta.url)) {
  if (process.argv.includes('--write')) {
    const html = readFileSync(pagePath, 'utf8');
    writeFileSync(pagePath, html.replace(committedBlock(html), spriteBlock()));
  } else {
    process.stdout.write(spriteBlock() + '\n');
  }
}

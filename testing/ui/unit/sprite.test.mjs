import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { test } from 'node:test';
import { committedBlock, ICONS, pagePath, spriteBlock } from '../tools/sprite.mjs';

test('the page sprite is the pinned icon set, with every icon the page names', () => {
  const html = readFileSync(pagePath, 'utf8');
  assert.equal(committedBlock(html), spriteBlock(), 'run node tools/sprite.mjs --write');
  for (const id of [...Object.keys(ICONS), 'brand-mark']) assert.match(html, new RegExp(`<symbol id="${id}"`));
  assert.equal(Object.keys(ICONS).length, 40);
});

test('the page has exactly one inline script, and it only reads the theme', () => {
  const html = readFileSync(pagePath, 'utf8');
  const inline = [...html.matchAll(/<script(?![^>]*\bsrc=)[^>]*>([\s\S]*?)<\/script>/g)];
  assert.equal(inline.length, 1);
  assert.match(inline[0][1], /brevora-theme/);
});

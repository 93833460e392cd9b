// Turns markdown (an app's README) into page nodes. Text only ever becomes text nodes and
// structure only created elements: HTML in the source shows as source and never runs, and a link
// keeps an address only for the web and mail schemes.
import { CopyButton } from './copy-button.js';

const FENCE = /^\s*```/;
const HEADING = /^\s*(#{1,6})\s+(.*)$/s;
const LIST_ITEM = /^\s*(?:([-*+])|(\d+)[.)])\s+(.*)$/s;
const SEPARATOR = /^[\s|:-]*$/;
const SAFE_LINK = /^(https?:\/\/|mailto:)/i;

const INLINE = [
  { kind: 'code', re: /`([^`]+)`/ },
  { kind: 'strong', re: /\*\*(.+?)\*\*/s },
  { kind: 'strong', re: /__(.+?)__/s },
  { kind: 'em', re: /\*([^*]+)\*/ },
  { kind: 'em', re: /_([^_]+)_/ },
  { kind: 'link', re: /\[([^\]]+)\]\(([^)]+)\)/ },
];

export function renderMarkdown(markdownText) {
  const fragment = document.createDocumentFragment();
  const lines = String(markdownText).split(/\r?\n/);
  let at = 0;
  while (at < lines.length) {
    const line = lines[at];
    if (FENCE.test(line)) {
      at = fence(lines, at, fragment);
    } else if (startsTable(lines, at)) {
      at = table(lines, at, fragment);
    } else if (HEADING.test(line)) {
      const [, marks, text] = line.match(HEADING);
      const h = document.createElement(`h${marks.length}`);
      h.append(...inline(text));
      fragment.append(h);
      at += 1;
    } else if (LIST_ITEM.test(line)) {
      at = list(lines, at, fragment);
    } else if (line.trim() === '') {
      at += 1;
    } else {
      at = paragraph(lines, at, fragment);
    }
  }
  return fragment;
}

function startsTable(lines, at) {
  const next = lines[at + 1];
  return lines[at].includes('|') && next !== undefined && next.includes('-') && SEPARATOR.test(next);
}

function startsBlock(lines, at) {
  const line = lines[at];
  return FENCE.test(line) || startsTable(lines, at) || HEADING.test(line) || LIST_ITEM.test(line);
}

function fence(lines, at, out) {
  const language = lines[at].trim().slice(3).trim();
  const body = [];
  let i = at + 1;
  while (i < lines.length && !FENCE.test(lines[i])) body.push(lines[i++]);
  const code = body.join('\n');
  const block = document.createElement('div');
  block.className = 'code-block';
  const head = document.createElement('div');
  head.className = 'code-head';
  const lang = document.createElement('span');
  lang.className = 'code-lang';
  lang.textContent = language || 'text';
  const copy = new CopyButton({ text: () => code, title: 'Copy code', label: 'Copy' });
  head.append(lang, copy.element);
  const pre = document.createElement('pre');
  const codeEl = document.createElement('code');
  codeEl.textContent = code;
  pre.append(codeEl);
  block.append(head, pre);
  out.append(block);
  return i < lines.length ? i + 1 : i;
}

function cells(line) {
  const inner = line.replace(/^\s*\|/, '').replace(/\|\s*$/, '');
  return inner.split('|').map((c) => c.trim());
}

function table(lines, at, out) {
  const wrap = document.createElement('div');
  wrap.className = 'table-wrap';
  const t = document.createElement('table');
  const head = document.createElement('thead');
  head.append(row(cells(lines[at]), 'th'));
  const body = document.createElement('tbody');
  let i = at + 2;
  while (i < lines.length && lines[i].includes('|') && lines[i].trim() !== '') body.append(row(cells(lines[i++]), 'td'));
  t.append(head, body);
  wrap.append(t);
  out.append(wrap);
  return i;
}

function row(texts, cellTag) {
  const tr = document.createElement('tr');
  for (const text of texts) {
    const cell = document.createElement(cellTag);
    cell.append(...inline(text));
    tr.append(cell);
  }
  return tr;
}

function list(lines, at, out) {
  const ordered = LIST_ITEM.exec(lines[at])[2] !== undefined;
  const l = document.createElement(ordered ? 'ol' : 'ul');
  let i = at;
  for (let m; i < lines.length && (m = LIST_ITEM.exec(lines[i])); i += 1) {
    const li = document.createElement('li');
    li.append(...inline(m[3]));
    l.append(li);
  }
  out.append(l);
  return i;
}

function paragraph(lines, at, out) {
  const parts = [lines[at]];
  let i = at + 1;
  while (i < lines.length && lines[i].trim() !== '' && !startsBlock(lines, i)) parts.push(lines[i++]);
  const p = document.createElement('p');
  p.append(...inline(parts.join(' ')));
  out.append(p);
  return i;
}

function inline(text) {
  const nodes = [];
  let rest = text;
  while (rest.length > 0) {
    let best = null;
    for (const token of INLINE) {
      const m = token.re.exec(rest);
      if (m && (best === null || m.index < best.match.index)) best = { kind: token.kind, match: m };
    }
    if (!best) break;
    const { kind, match } = best;
    if (match.index > 0) nodes.push(document.createTextNode(rest.slice(0, match.index)));
    nodes.push(inlineNode(kind, match));
    rest = rest.slice(match.index + match[0].length);
  }
  if (rest.length > 0) nodes.push(document.createTextNode(rest));
  return nodes;
}

function inlineNode(kind, match) {
  if (kind === 'code') {
    const c = document.createElement('code');
    c.textContent = match[1];
    return c;
  }
  if (kind === 'link') {
    const a = document.createElement('a');
    a.textContent = match[1];
    if (SAFE_LINK.test(match[2])) {
      a.href = match[2];
      a.target = '_blank';
      a.rel = 'noreferrer';
    }
    return a;
  }
  const e = document.createElement(kind);
  e.append(...inline(match[1]));
  return e;
}

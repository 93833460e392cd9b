// Document helpers shared by every part of the page.
const SVG = 'http://www.w3.org/2000/svg';

export function el(id) {
  return document.getElementById(id);
}

export function spinner({ large = true } = {}) {
  const s = document.createElement('span');
  s.className = large ? 'spinner spinner-lg' : 'spinner';
  return s;
}

export function icon(id, className = '') {
  const svg = document.createElementNS(SVG, 'svg');
  svg.setAttribute('class', className ? `icon ${className}` : 'icon');
  svg.setAttribute('aria-hidden', 'true');
  const use = document.createElementNS(SVG, 'use');
  use.setAttribute('href', `#${id}`);
  svg.append(use);
  return svg;
}

export function setIcon(svg, id) {
  svg.querySelector('use').setAttribute('href', `#${id}`);
}

// Click, or Enter/Space while the element itself has focus; controls inside keep their keys.
export function onActivate(element, act) {
  element.addEventListener('click', (event) => act(event));
  element.addEventListener('keydown', (event) => {
    if (event.target !== element) return;
    if (event.key === 'Enter' || event.key === ' ') {
      event.preventDefault();
      act(event);
    }
  });
}

// Of several open surfaces, one Escape answers only the one last in the document.
export function isOnTop(element, openSelector) {
  const open = document.querySelectorAll(openSelector);
  return open.length > 0 && open[open.length - 1] === element;
}

export function answerButton(className, label, act) {
  const b = document.createElement('button');
  b.type = 'button';
  if (className) b.className = className;
  b.textContent = label;
  b.addEventListener('click', () => act());
  return b;
}

const MARGIN = 8;

// Brings one coordinate inside the window; an element larger than the window keeps the margin
// at its start.
export function clampInto(wanted, size, room) {
  return Math.max(MARGIN, Math.min(wanted, room - size - MARGIN));
}

// Places a fixed-position, already visible element under its anchor or at a point.
export function placeFloating(element, { anchor = null, point = null, align = 'start' } = {}) {
  const box = element.getBoundingClientRect();
  let left;
  let top;
  if (point) {
    left = point.x;
    top = point.y;
  } else {
    const a = anchor.getBoundingClientRect();
    top = a.bottom + 4;
    left = align === 'end' ? a.right - box.width : a.left;
  }
  element.style.left = `${clampInto(left, box.width, window.innerWidth)}px`;
  element.style.top = `${clampInto(top, box.height, window.innerHeight)}px`;
}

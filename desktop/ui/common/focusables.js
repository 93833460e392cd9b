// What the keyboard can reach, in the order Tab walks it. The page sets no positive tab index, so
// document order is tab order.
const CANDIDATES = 'a[href], button, input, select, textarea, iframe, summary, [tabindex], [contenteditable="true"]';

// Drawn, not switched off, and not inside something inert.
export function isReachable(element) {
  if (!element?.isConnected || element.closest('[inert]')) return false;
  if (element.disabled) return false;
  if (element.getClientRects().length === 0) return false;
  return getComputedStyle(element).visibility !== 'hidden';
}

export function tabbables(root) {
  return [...root.querySelectorAll(CANDIDATES)].filter((e) => e.tabIndex >= 0 && isReachable(e));
}

// Tab and Shift+Tab go round within `root` instead of leaving it: only the two ends are steered,
// the browser walks the rest. Answers whether it steered.
export function cycleWithin(root, event) {
  if (event.key !== 'Tab' || event.altKey || event.ctrlKey || event.metaKey) return false;
  const stops = tabbables(root);
  const active = document.activeElement;
  let to;
  if (stops.length === 0) to = null;
  else if (!root.contains(active)) to = event.shiftKey ? stops[stops.length - 1] : stops[0];
  else if (event.shiftKey && active === stops[0]) to = stops[stops.length - 1];
  else if (!event.shiftKey && active === stops[stops.length - 1]) to = stops[0];
  else return false;
  event.preventDefault();
  to?.focus();
  return true;
}

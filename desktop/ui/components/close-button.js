// The ✕ that puts a panel, dialog or notice away.
import { icon } from '../common/dom.js';

export function closeButton(className, act) {
  const b = document.createElement('button');
  b.type = 'button';
  b.className = className ? `overlay-close ${className}` : 'overlay-close';
  b.title = 'Close';
  b.setAttribute('aria-label', 'Close');
  b.append(icon('icon-x', 'overlay-close-icon'));
  b.addEventListener('click', () => act());
  return b;
}

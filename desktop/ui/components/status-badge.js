// A state in a small coloured label, its meaning read out with it.
export class StatusBadge {
  constructor({ label, tone = 'muted', busy = false, title = '' }) {
    this.element = document.createElement('span');
    this.element.className = `status-badge status-badge-${tone}`;
    this.element.title = title;
    if (busy) {
      const s = document.createElement('span');
      s.className = 'spinner status-badge-spinner';
      s.setAttribute('aria-hidden', 'true');
      this.element.append(s);
    }
    const text = document.createElement('span');
    text.className = 'status-badge-label';
    text.textContent = label;
    const meaning = document.createElement('span');
    meaning.className = 'visually-hidden';
    meaning.textContent = `: ${title}`;
    this.element.append(text, meaning);
  }
}

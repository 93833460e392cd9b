// A titled section of a details page.
export class DetailSection {
  constructor({ title, description = null, extra = null }) {
    this.element = document.createElement('section');
    this.element.className = description ? 'detail-section detail-section-described' : 'detail-section';
    const header = document.createElement('div');
    header.className = 'detail-section-header';
    const h = document.createElement('h2');
    h.className = 'detail-section-title';
    h.textContent = title;
    header.append(h);
    if (extra) header.append(extra);
    this.body = document.createElement('div');
    this.body.className = 'detail-section-body';
    if (description) {
      const p = document.createElement('p');
      p.className = 'detail-section-description';
      p.textContent = description;
      this.body.append(p);
    }
    this.element.append(header, this.body);
  }

  append(...nodes) {
    this.body.append(...nodes);
  }
}

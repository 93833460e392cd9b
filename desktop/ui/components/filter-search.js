// A search field with a funnel inside it. Behind the funnel every way a list can be narrowed is a
// facet whose values are ticked. It narrows nothing itself: the owner hears what was asked.
import { icon } from '../common/dom.js';
import { Checkbox } from './checkbox.js';
import { Popover } from './popover.js';

export const NARROWS_ABOVE = 5;

export class FilterSearch {
  constructor({ mount, label, placeholder = '', onSearch = () => {}, onChoose = () => {}, onClear = () => {} }) {
    this.onSearch = onSearch;
    this.onChoose = onChoose;
    this.onClear = onClear;
    this.facets = [];
    this.chosen = new Map();
    this.opened = null;
    this.query = '';

    this.element = document.createElement('div');
    this.element.className = 'filter-search';
    this.input = document.createElement('input');
    this.input.type = 'search';
    this.input.className = 'filter-search-input';
    this.input.placeholder = placeholder;
    this.input.setAttribute('aria-label', label);
    this.input.addEventListener('input', () => this.onSearch(this.input.value));
    this.funnel = document.createElement('button');
    this.funnel.type = 'button';
    this.funnel.className = 'ghost filter-search-funnel';
    this.funnel.title = 'Filter apps';
    this.funnel.setAttribute('aria-label', 'Filter apps');
    this.funnel.setAttribute('aria-haspopup', 'menu');
    this.funnel.setAttribute('aria-expanded', 'false');
    this.count = document.createElement('span');
    this.count.className = 'filter-search-count';
    this.funnel.append(icon('icon-filter', 'filter-search-funnel-icon'), this.count);
    this.element.append(icon('icon-search', 'filter-search-mark'), this.input, this.funnel);
    mount.append(this.element);

    this.menu = new Popover({
      className: 'floating-panel context-menu filter-search-menu',
      align: 'end',
      onClose: () => {
        this.opened = null;
        this.query = '';
      },
    });
    this.funnel.addEventListener('click', () => {
      if (this.menu.holds(this.funnel)) {
        this.menu.close();
        return;
      }
      this.opened = null;
      this.query = '';
      this.draw();
      this.menu.open(this.funnel);
      this.focusFirst();
    });
    this.drawFunnel();
  }

  get narrowing() {
    let n = 0;
    for (const values of this.chosen.values()) if (values.size > 0) n += 1;
    return n;
  }

  offers(facets) {
    this.facets = facets;
    for (const [id, values] of [...this.chosen]) {
      const facet = facets.find((f) => f.id === id);
      if (!facet) {
        this.chosen.delete(id);
        if (values.size > 0) this.onChoose(id, []);
        continue;
      }
      const known = new Set(facet.options.map((o) => o.value));
      const kept = [...values].filter((v) => known.has(v));
      if (kept.length < values.size) {
        this.chosen.set(id, new Set(kept));
        this.onChoose(id, kept);
      }
    }
    if (this.opened && !facets.some((f) => f.id === this.opened.id)) this.opened = null;
    else if (this.opened) this.opened = facets.find((f) => f.id === this.opened.id);
    this.drawFunnel();
    if (this.menu.isOpen) this.redraw();
  }

  reset() {
    this.input.value = '';
    this.chosen.clear();
    this.drawFunnel();
    if (this.menu.isOpen) this.redraw();
  }

  drawFunnel() {
    const n = this.narrowing;
    this.count.textContent = String(n);
    this.count.hidden = n === 0;
    this.funnel.classList.toggle('filter-search-funnel-on', n > 0);
  }

  focusFirst() {
    this.menu.element.querySelector('.menu-item')?.focus();
  }

  redraw() {
    this.draw();
    this.menu.refit();
  }

  draw() {
    this.menu.element.replaceChildren(...(this.opened ? this.facetView(this.opened) : this.facetList()));
  }

  facetList() {
    const items = this.facets.map((facet) => {
      const b = menuItem('filter-search-category', 'menuitem');
      const name = document.createElement('span');
      name.className = 'filter-search-category-name';
      name.textContent = facet.label;
      b.append(name);
      const ticked = this.chosen.get(facet.id)?.size ?? 0;
      if (ticked > 0) {
        const badge = document.createElement('span');
        badge.className = 'filter-search-badge';
        badge.textContent = String(ticked);
        b.append(badge);
      }
      b.append(icon('icon-chevron-right', 'filter-search-into'));
      b.addEventListener('click', () => {
        this.opened = facet;
        this.query = '';
        this.redraw();
        this.focusFirst();
      });
      return b;
    });
    if (this.narrowing > 0) {
      const clear = menuItem('filter-search-clear', 'menuitem');
      clear.textContent = 'Clear all filters';
      clear.addEventListener('click', () => {
        this.chosen.clear();
        this.drawFunnel();
        this.redraw();
        this.focusFirst();
        this.onClear();
      });
      items.push(clear);
    }
    return items;
  }

  facetView(facet) {
    const parts = [];
    const back = menuItem('filter-search-back', 'menuitem');
    back.append(icon('icon-chevron-left', 'menu-item-icon'));
    const backLabel = document.createElement('span');
    backLabel.textContent = facet.label;
    back.append(backLabel);
    back.addEventListener('click', () => {
      this.opened = null;
      this.query = '';
      this.redraw();
      this.focusFirst();
    });
    parts.push(back);

    if (facet.options.length > NARROWS_ABOVE) {
      const holder = document.createElement('div');
      holder.className = 'filter-search-narrower-holder';
      const box = document.createElement('input');
      box.type = 'search';
      box.className = 'filter-search-narrower';
      box.placeholder = `Search ${facet.noun}…`;
      box.setAttribute('aria-label', `Search ${facet.noun}`);
      box.value = this.query;
      box.addEventListener('input', () => {
        this.query = box.value;
        this.redraw();
        const again = this.menu.element.querySelector('.filter-search-narrower');
        again.focus();
        again.setSelectionRange(again.value.length, again.value.length);
      });
      holder.append(box);
      parts.push(holder);
    }

    const wanted = this.query.trim().toLowerCase();
    const shown = facet.options.filter((o) => String(o.label).toLowerCase().includes(wanted));
    const ticked = this.chosen.get(facet.id) ?? new Set();
    for (const option of shown) parts.push(this.valueItem(facet, option, ticked.has(option.value)));
    if (shown.length === 0) {
      const p = document.createElement('p');
      p.className = 'filter-search-nothing muted';
      p.textContent = `No ${facet.noun} matches what you are looking for.`;
      parts.push(p);
    }
    return parts;
  }

  valueItem(facet, option, checked) {
    const b = menuItem('filter-search-value', 'menuitemcheckbox');
    b.setAttribute('aria-checked', String(checked));
    b.dataset.value = option.value;
    const box = new Checkbox();
    box.reflect(checked);
    b.append(box.element);
    if (option.iconId) b.append(icon(option.iconId, 'filter-search-value-icon'));
    const name = document.createElement('span');
    name.className = 'filter-search-value-name';
    name.textContent = option.label;
    b.append(name);
    b.addEventListener('click', () => {
      const set = new Set(this.chosen.get(facet.id) ?? []);
      if (set.has(option.value)) set.delete(option.value);
      else set.add(option.value);
      this.chosen.set(facet.id, set);
      this.drawFunnel();
      this.redraw();
      const selector = `.filter-search-value[data-value="${CSS.escape(String(option.value))}"]`;
      this.menu.element.querySelector(selector)?.focus();
      this.onChoose(facet.id, [...set]);
    });
    return b;
  }
}

function menuItem(className, role) {
  const b = document.createElement('button');
  b.type = 'button';
  b.className = `menu-item ${className}`;
  b.setAttribute('role', role);
  return b;
}

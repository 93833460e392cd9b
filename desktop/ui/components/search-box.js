// A search field that rests as a square icon and widens while in use or holding text. It filters
// nothing itself: the owner hears every change.
import { icon } from '../common/dom.js';

export class SearchBox {
  constructor({ mount, label, placeholder = '', onSearch = () => {} }) {
    this.box = mount;
    this.onSearch = onSearch;
    this.input = document.createElement('input');
    this.input.type = 'search';
    this.input.className = 'search-box-input';
    this.input.placeholder = placeholder;
    this.input.autocomplete = 'off';
    this.input.spellcheck = false;
    this.input.setAttribute('aria-label', label);
    this.clear = document.createElement('button');
    this.clear.type = 'button';
    this.clear.className = 'search-box-clear';
    this.clear.title = 'Clear search';
    this.clear.setAttribute('aria-label', 'Clear search');
    this.clear.append(icon('icon-x', 'search-box-clear-icon'));
    mount.append(icon('icon-search', 'search-box-icon'), this.input, this.clear);

    this.input.addEventListener('input', () => {
      this.sync();
      this.onSearch(this.input.value);
    });
    this.clear.addEventListener('click', () => {
      this.input.value = '';
      this.sync();
      this.onSearch('');
      this.input.focus();
    });
    this.sync();
  }

  get value() {
    return this.input.value;
  }

  reset() {
    this.input.value = '';
    this.sync();
  }

  sync() {
    const empty = this.input.value === '';
    this.clear.hidden = empty;
    this.box.toggleAttribute('data-filled', !empty);
  }
}

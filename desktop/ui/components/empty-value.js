// A value that is not there, so it never reads as still loading.
export class EmptyValue {
  constructor() {
    this.element = document.createElement('span');
    this.element.className = 'empty-value';
    this.element.textContent = '-';
  }
}

// The header's quiet button that says an update needs the reader; absent from the page when it
// says nothing, so no keyboard or screen reader finds an empty one.
export class UpdateNotice {
  constructor({ mount, onOpen }) {
    this.mount = mount;
    this.button = document.createElement('button');
    this.button.type = 'button';
    this.button.className = 'update-notice';
    this.button.addEventListener('click', () => onOpen());
  }

  show(text) {
    if (text == null) {
      this.button.remove();
      return;
    }
    this.button.textContent = text;
    if (!this.button.isConnected || this.button.parentNode !== this.mount) this.mount.append(this.button);
  }
}

// The one sentence the booting screen says while the window waits for something.
export class BootingLine {
  constructor(element) {
    this.element = element;
  }

  starting() {
    this.element.textContent = 'Starting the local server…';
  }

  switching(profile) {
    this.element.textContent = `Switching to ${profile}…`;
  }

  listingProfiles() {
    this.element.textContent = 'Loading…';
  }
}

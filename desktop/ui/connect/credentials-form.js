// The two text boxes of the connect card: the profile's name and its endpoint.
function field(id, label, placeholder) {
  const box = document.createElement('div');
  box.className = 'credentials-field';
  const row = document.createElement('label');
  row.className = 'credentials-label';
  row.htmlFor = id;
  row.textContent = label;
  const input = document.createElement('input');
  input.type = 'text';
  input.id = id;
  input.autocomplete = 'off';
  input.spellcheck = false;
  input.required = true;
  input.placeholder = placeholder;
  box.append(row, input);
  return { box, input };
}

export class CredentialsForm {
  constructor({ onNameTyped = () => {} } = {}) {
    this.element = document.createElement('fieldset');
    this.element.className = 'credentials';
    const name = field('profile-name', 'Profile name', 'default');
    const endpoint = field('endpoint', 'Endpoint URL', 'api.brevora.example.com');
    this.note = document.createElement('p');
    this.note.className = 'muted credentials-note';
    this.note.textContent = "To change this profile's address, use Edit on it.";
    this.note.hidden = true;
    endpoint.box.append(this.note);
    this.name = name.input;
    this.endpoint = endpoint.input;
    this.name.addEventListener('input', () => onNameTyped());
    this.element.append(name.box, endpoint.box);
  }

  show(step) {
    this.endpoint.required = step.endpointRequired;
    this.note.hidden = !step.pointsToEdit;
  }

  showEndpoint(endpoint) {
    this.endpoint.value = endpoint ?? '';
  }

  fill({ name = '', endpoint = '' } = {}) {
    this.name.value = name ?? '';
    this.endpoint.value = endpoint ?? '';
  }

  focus() {
    (this.name.value === '' ? this.name : this.endpoint.value === '' ? this.endpoint : this.name).focus();
  }

  get values() {
    return { name: this.name.value, endpoint: this.endpoint.value };
  }
}

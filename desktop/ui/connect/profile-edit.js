// What saving an edit of a profile asks for: a rename, a move to another address (a sign-in
// there, which writes nothing until it succeeds), or nothing. Refusals are thrown as errors.
import { EndpointUrl } from './endpoint-url.js';
import { SignInRequest } from './sign-in-request.js';

const trailingSlashes = (text) => text.replace(/\/+$/, '');

export class ProfileEdit {
  static of(step, values) {
    const name = String(values?.name ?? '').trim();
    if (name === '') throw new Error('Give the profile a name.');
    const typed = String(values?.endpoint ?? '');
    const stored = step.endpoint ?? '';
    const moves =
      typed.trim() === '' ? stored !== '' : trailingSlashes(new EndpointUrl(typed).url) !== trailingSlashes(stored);
    const renames = name !== step.profile;
    if (moves && renames) throw new Error('Change the name and the address one at a time.');
    const args = renames ? { name: step.profile, newName: name } : { name: step.profile };
    const signIn = moves ? SignInRequest.of({ name: step.profile, endpoint: typed }) : null;
    return new ProfileEdit(args, signIn);
  }

  constructor(args, signIn) {
    this.args = args;
    this.signIn = signIn;
  }

  get changesNothing() {
    return !('newName' in this.args) && this.signIn === null;
  }

  get name() {
    return this.args.newName ?? this.args.name;
  }
}

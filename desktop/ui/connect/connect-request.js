// The arguments of a start of the local server, from what the reader chose or typed. Refusals are
// thrown as errors whose message is the text shown.
import { EndpointUrl } from './endpoint-url.js';

export class ConnectRequest {
  static existing(profile) {
    if (!profile) throw new Error('Choose a profile.');
    return new ConnectRequest({ profile });
  }

  static named({ name, endpoint }) {
    const profile = String(name ?? '').trim();
    if (profile === '') throw new Error('Give the new profile a name.');
    if (String(endpoint ?? '').trim() === '') throw new Error('Enter the endpoint URL.');
    return { profile, where: new EndpointUrl(endpoint) };
  }

  constructor(args) {
    this.args = args;
  }
}

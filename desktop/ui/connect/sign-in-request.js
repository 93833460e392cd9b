// The arguments of a browser sign-in: a trimmed name and an endpoint made into an address.
import { ConnectRequest } from './connect-request.js';

export class SignInRequest {
  static of({ name, endpoint }) {
    const { profile, where } = ConnectRequest.named({ name, endpoint });
    return new SignInRequest({ name: profile, endpoint: where.url });
  }

  constructor(args) {
    this.args = Object.freeze(args);
  }

  get name() {
    return this.args.name;
  }

  get endpoint() {
    return this.args.endpoint;
  }
}

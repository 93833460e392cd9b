// Who the shell is connected as, in the words the header and the status bar use: the user where
// one is known, else the profile, else the host of the endpoint. Pure: takes values, answers values.
import { withoutUserinfo } from '../connect/connect-step.js';

function hostOf(endpoint) {
  let host;
  try {
    host = new URL(endpoint).host;
  } catch {
    host = '';
  }
  if (!host) {
    // Never show credentials of an endpoint no address reader accepts.
    const at = endpoint.lastIndexOf('@');
    host = at >= 0 ? endpoint.slice(at + 1) : endpoint;
  }
  // "api." names the service, not whoever runs it; keep it where dropping it leaves a bare suffix.
  if (host.startsWith('api.') && host.slice(4).includes('.')) host = host.slice(4);
  return host;
}

export function initialsOf(name, given = null) {
  if (typeof given === 'string' && given.trim() !== '') return given;
  const words = String(name ?? '')
    .split(/[\s._-]+/)
    .filter((w) => w !== '');
  let letters;
  if (words.length >= 2) letters = [...words[0]][0] + [...words[1]][0];
  else if (words.length === 1) letters = [...words[0]].slice(0, 2).join('');
  else letters = '';
  return letters === '' ? '?' : letters.toUpperCase();
}

export class ConnectionIdentity {
  static of(handshake, user = null) {
    return new ConnectionIdentity({
      endpoint: typeof handshake?.endpoint === 'string' ? handshake.endpoint : '',
      profile: typeof handshake?.profile === 'string' && handshake.profile !== '' ? handshake.profile : null,
      user: user ?? null,
    });
  }

  constructor({ endpoint, profile, user }) {
    this.endpoint = endpoint;
    this.profile = profile;
    this.user = user;
    Object.freeze(this);
  }

  get host() {
    return hostOf(this.endpoint);
  }

  get userName() {
    const name = this.user?.name;
    return typeof name === 'string' && name.trim() !== '' ? name : null;
  }

  get name() {
    return this.userName ?? this.profile ?? this.host;
  }

  // The endpoint as shown: a user name and password in it stay off the screen.
  get shownEndpoint() {
    return withoutUserinfo(this.endpoint);
  }

  get subtitle() {
    if (!this.user) return this.shownEndpoint;
    return this.profile ? `${this.profile} · ${this.host}` : this.host;
  }

  get initials() {
    return initialsOf(this.name, this.user?.initials);
  }

  said(problem = null) {
    const place = this.profile ? `${this.shownEndpoint} (profile ${this.profile})` : this.shownEndpoint;
    const failed = problem !== null && problem !== undefined;
    return { text: `${failed ? 'Not connected' : 'Connected'}: ${place}`, failed };
  }
}

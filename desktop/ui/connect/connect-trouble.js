// The sentences and advice for failures of connecting. Advice is read from the failure's own words
// only; whether a server was out of reach is judged by the reason, never by the words.
import { withoutUserinfo } from './connect-step.js';

const RULES = [
  [['token', 'unauthorised', 'unauthorized', '401', '403', 'forbidden'], 'Sign in again — a sign-in that has been revoked or has expired reads like this.'],
  [['certificate', 'tls', 'ssl', 'self.signed'], "The endpoint's certificate was refused. Use an https endpoint this machine trusts — no certificate check is ever skipped."],
  [['dns', 'not known', 'no route', 'unreachable', 'refused', 'timed out', 'timeout', 'connection'], 'Check the endpoint, and that this machine can reach it.'],
  [['exited', 'port', 'sidecar', 'local server'], 'The local server could not start. Its log will say why.'],
].map(([words, advice]) => [
  // Whole words only: "disconnected" does not hold "connection", nor "unsupported" "port".
  new RegExp(`(?<![\\p{L}\\p{N}_])(?:${words.map((w) => w.replace(/ /g, '\\s+')).join('|')})(?![\\p{L}\\p{N}_])`, 'iu'),
  advice,
]);

export const ConnectTrouble = {
  about(reason) {
    const text = String(reason ?? '');
    for (const [pattern, advice] of RULES) if (pattern.test(text)) return advice;
    return null;
  },

  isUnreachable(failure) {
    return typeof failure === 'object' && failure !== null && failure.reason === 'unreachable';
  },

  couldNotReach(endpoint) {
    const address = endpoint ? withoutUserinfo(endpoint) : 'this address';
    return `Could not reach ${address}. It may be down, or this computer may be offline.`;
  },
};

// Endpoint spellings made from the address reader's rules rather than listed by hand: a user and
// a password each holding one character of every class the reader treats apart, the ways a scheme
// is written (or left out), an "@" after the host in a path, query or fragment, and control
// characters, spaces and line breaks where the reader drops or keeps them. Every password holds
// "cret" and every user "ada", and no host does, so a leak is a plain text search.

const PRINTABLE = Array.from({ length: 95 }, (_, i) => String.fromCharCode(32 + i)).filter((c) => !/[a-z0-9]/i.test(c));
const OTHER = ['\u0001', '\u001f', '\u007f', '\u00a0', 'é', '\u2028', '%40', '%2F'];
export const CHARACTERS = ['', 'x', '7', ...PRINTABLE, ...OTHER];
const SCHEMES = ['https://', 'HTTPS://', 'https:/', 'https:\\\\', 'https:', 'wss://', 'foo://', ''];
const AFTER = ['', '/', '/x@y', '?q=a@b', '#f@g', ':8443/p'];
const DROPPED = ['\t', '\n', '\r'];
const ENDS = [' ', '\u0001', '\u001f', '\t'];

// A small seeded generator, so a failing spelling is the same on every run.
function seeded(seed) {
  let s = seed >>> 0;
  return () => {
    s = (s + 0x6d2b79f5) >>> 0;
    let t = s;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

export function spellings(seed = 48) {
  const random = seeded(seed);
  const pick = (list) => list[Math.floor(random() * list.length)];
  const out = [];
  for (const c of CHARACTERS) {
    for (const where of ['user', 'password']) {
      const user = where === 'user' ? `ada${c}` : 'ada';
      const password = where === 'password' ? `s3${c}cret` : 's3cret';
      for (const scheme of SCHEMES) out.push(`${scheme}${user}:${password}@api.acme.example${pick(AFTER)}`);
    }
  }
  // Dropped characters anywhere, and the ends the reader trims.
  const base = [...out];
  for (let i = 0; i < 400; i++) {
    let text = pick(base);
    const at = Math.floor(random() * (text.length + 1));
    text = text.slice(0, at) + pick(DROPPED) + text.slice(at);
    if (random() < 0.5) text = pick(ENDS) + text;
    if (random() < 0.3) text += pick(ENDS);
    out.push(text);
  }
  out.push('api.acme.example', 'https://api.acme.example/a@b', 'https://api.acme.example?to=ada@acme.example', '', '@', 'https://@api.acme.example');
  return out;
}

// What the reader (`URL`, the WHATWG address parser of wherever this runs) makes of a text, the way
// the page reads an endpoint: without a scheme it is an https address.
export function readerView(text) {
  const cleaned = String(text).replace(/^[\u0000-\u0020]+|[\u0000-\u0020]+$/g, '').replace(/[\t\n\r]/g, '');
  const hasScheme = /^(?:[a-z][a-z0-9+.-]*:(?=[/\\])|(?:https?|wss?|ftp|file):)/i.test(cleaned);
  try {
    const url = new URL(hasScheme ? cleaned : `https://${cleaned}`);
    return { cleaned, readable: true, user: url.username !== '' || url.password !== '', host: url.host, password: url.password };
  } catch {
    return { cleaned, readable: false, user: false, host: null, password: '' };
  }
}

// Everything that is wrong with showing `shown` for `given`, as sentences (none when it is right).
// The reader's views may come from elsewhere (the browser's own reader).
export function faultsOf(given, shown, read = readerView(given), again = readerView(shown)) {
  const faults = [];
  if (!read.readable || read.user) {
    if (/cret/.test(shown)) faults.push('shows the password');
    if (/ada/.test(shown)) faults.push('shows the user');
  } else if (shown !== read.cleaned) faults.push(`changed an address without a user part to ${JSON.stringify(shown)}`);
  if (read.user) {
    if (again.host !== read.host) faults.push(`shows the host ${again.host}, the reader reads ${read.host}`);
    if (again.user) faults.push('still reads a user part');
  }
  return faults;
}

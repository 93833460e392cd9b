// Endpoints may carry a user name and password before their host; neither may ever reach the
// screen or the clipboard. What counts as the user part is what the browser's own address reader
// takes for one, since that is what a connection made from the text would send; a text the reader
// cannot read at all is cut by its shape, whatever its password holds.

// What the reader drops before it looks: control characters and spaces at either end, and tab,
// carriage return and line feed anywhere (a line break inside the scheme still reads as one word).
const ENDS = /^[\u0000-\u0020]+|[\u0000-\u0020]+$/g;
const BREAKS = /[\t\n\r]/g;

// A scheme counts only where an address follows it, so that "ada:s3cret@host" is read as a user
// and password rather than as the scheme "ada". The special schemes need no slashes after them.
const SCHEME = /^(?:[a-z][a-z0-9+.-]*:(?=[/\\])|(?:https?|wss?|ftp|file):)/i;
const SPECIAL = /^(?:https?|wss?|ftp|file):$/i;

export function readerForm(url) {
  return String(url ?? '').replace(ENDS, '').replace(BREAKS, '');
}

// The address as a connection would read it; a text without a scheme is an https endpoint, as the
// connect screen takes one. Null when the reader refuses the text.
export function readEndpoint(url) {
  const text = readerForm(url);
  if (text === '') return null;
  try {
    return new URL(SCHEME.test(text) ? text : `https://${text}`);
  } catch {
    return null;
  }
}

function parts(text) {
  const scheme = SCHEME.exec(text)?.[0] ?? '';
  const rest = text.slice(scheme.length);
  const lead = /^[/\\]*/.exec(rest)[0];
  return { scheme, lead, tail: rest.slice(lead.length), special: scheme === '' || SPECIAL.test(scheme) };
}

export function withoutUserinfo(url) {
  const text = readerForm(url);
  const read = readEndpoint(text);
  if (read !== null && read.username === '' && read.password === '') return text;
  const { scheme, lead, tail, special } = parts(text);
  let at;
  if (read !== null) {
    // The reader ends the authority at the first of these and splits it at its last "@".
    const end = tail.search(special ? /[/\\?#]/ : /[/?#]/);
    at = (end < 0 ? tail : tail.slice(0, end)).lastIndexOf('@');
  } else {
    // Unreadable: the address runs to the first white space after its first "@", and whatever
    // lies before the last "@" up to there may be a password with any character in it.
    const first = tail.indexOf('@');
    if (first < 0) return text;
    const space = tail.slice(first).search(/\s/);
    at = (space < 0 ? tail : tail.slice(0, first + space)).lastIndexOf('@');
  }
  return at < 0 ? text : scheme + lead + tail.slice(at + 1);
}

// Addresses inside a longer text (a failure the program reports): every "scheme:/" address, up to
// the white space that ends it, is cut as above, and a bare "user:password@" goes too.
const ADDRESS = /\b[a-z][a-z0-9+.-]*:[/\\]\S*/gi;
const BARE_PASSWORD = /(^|[\s(<"'=])[^\s:/\\@()<>"']+:[^\s/\\@()<>"']*@(?=[^\s@])/g;

export function withoutUserinfoIn(text) {
  if (typeof text !== 'string' || !text.includes('@')) return text;
  return text.replace(ADDRESS, (address) => withoutUserinfo(address)).replace(BARE_PASSWORD, '$1');
}

// Endpoints may carry a user name and password before their host; neither may ever reach the
// screen or the clipboard. The cut goes by the text's shape rather than by a URL parser, since a
// text the parser refuses (a leading space, one slash, a backslash, no scheme) still shows its
// password to whoever reads it.

// A scheme counts only where an address follows it, so that "ada:s3cret@host" is read as a user
// and password rather than as the scheme "ada".
const SCHEME = /^(?:[a-z][a-z0-9+.-]*:(?=[/\\])|https?:)/i;

export function withoutUserinfo(url) {
  const text = String(url ?? '').trim();
  const scheme = SCHEME.exec(text)?.[0] ?? '';
  const rest = text.slice(scheme.length);
  const lead = /^[/\\]*/.exec(rest)[0];
  const tail = rest.slice(lead.length);
  const end = tail.search(/[/?#]/);
  const authority = end < 0 ? tail : tail.slice(0, end);
  const at = authority.lastIndexOf('@');
  if (at < 0) return text;
  return scheme + lead + tail.slice(at + 1);
}

// Addresses inside a longer text (a failure the program reports): every "scheme:/" address loses
// what comes before the last "@" of its authority, and a bare "user:password@" goes too.
const ADDRESS_USER = /\b([a-z][a-z0-9+.-]*:[/\\]+)[^/?#\s]*@/gi;
const BARE_PASSWORD = /(^|[\s(<"'=])[^\s:/\\@()<>"']+:[^\s/\\@()<>"']*@(?=[^\s@])/g;

export function withoutUserinfoIn(text) {
  if (typeof text !== 'string' || !text.includes('@')) return text;
  return text.replace(ADDRESS_USER, '$1').replace(BARE_PASSWORD, '$1');
}

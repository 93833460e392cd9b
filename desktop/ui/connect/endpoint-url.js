// An endpoint as typed, made into an address: "https://" put in front when no http or https scheme
// is typed. Whether plain http may be used is the command-line tool's to judge.
export class EndpointUrl {
  constructor(typed) {
    const text = String(typed ?? '').trim();
    this.url = /^https?:\/\//i.test(text) ? text : `https://${text}`;
    Object.freeze(this);
  }

  is(other) {
    return this.url === (other ?? '');
  }
}

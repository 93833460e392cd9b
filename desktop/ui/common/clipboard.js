// Puts text where it can be pasted: the asynchronous clipboard first, else the older copy command
// over a selected off-screen text box. Answers whether it worked; never claims a copy that did
// not happen.
export class Clipboard {
  constructor(asyncClipboard = globalThis.navigator?.clipboard ?? null, doc = globalThis.document) {
    this.asyncClipboard = asyncClipboard;
    this.doc = doc;
  }

  async write(text) {
    if (this.asyncClipboard?.writeText) {
      try {
        await this.asyncClipboard.writeText(text);
        return true;
      } catch {
        // fall through to the older way
      }
    }
    return this.writeBySelection(text);
  }

  writeBySelection(text) {
    const doc = this.doc;
    if (!doc?.body) return false;
    let box = null;
    try {
      box = doc.createElement('textarea');
      box.value = text;
      box.setAttribute('readonly', '');
      box.style.position = 'fixed';
      box.style.left = '-9999px';
      box.style.top = '0';
      box.style.opacity = '0';
      doc.body.append(box);
      box.select();
      return doc.execCommand('copy') === true;
    } catch {
      return false;
    } finally {
      box?.remove();
    }
  }
}

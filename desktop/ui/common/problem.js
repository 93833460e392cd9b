// Turns a failure of any shape (a server's reason, an error object, a text the program answered
// with, an object that says nothing) into the words the reader should see. The program cleans its
// own texts of credentials; an address that still holds a user part is cut here all the same.
import { withoutUserinfoIn } from './endpoint-text.js';

const FALLBACK = 'Something went wrong.';
const SAYS_NOTHING = new Set(['', '[object Object]', 'undefined', 'null', 'Error']);

function nonBlankText(value) {
  return typeof value === 'string' && value.trim() !== '' ? value : null;
}

function said(failure) {
  if (failure == null) return '';
  if (typeof failure === 'string') return failure;
  if (typeof failure === 'object') {
    for (const field of ['detail', 'error', 'message']) {
      const text = nonBlankText(failure[field]);
      if (text !== null) return text;
    }
    if (failure instanceof Error) return '';
  }
  return String(failure);
}

export const Problem = {
  saying(failure, fallback = FALLBACK) {
    let text;
    try {
      text = said(failure);
    } catch {
      text = '';
    }
    return SAYS_NOTHING.has(text.trim()) ? fallback : withoutUserinfoIn(text);
  },
};

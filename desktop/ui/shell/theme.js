// Light, dark, or whatever the operating system says. The head script applies the stored choice
// before first paint; this applies every later change and tells the open app frames, which are of
// other origins and cannot read the page's storage.
import { StoredPreference } from '../common/stored-preference.js';

const DARK_QUERY = '(prefers-color-scheme: dark)';

export class Theme {
  static CHOICES = Object.freeze([
    Object.freeze({ value: 'system', label: 'Auto', iconId: 'icon-monitor' }),
    Object.freeze({ value: 'light', label: 'Light', iconId: 'icon-sun' }),
    Object.freeze({ value: 'dark', label: 'Dark', iconId: 'icon-moon' }),
  ]);

  static PREFERENCES = Object.freeze(Theme.CHOICES.map((c) => c.value));

  static stored({ storage, hasFrames = () => false, onChange = () => {}, media = globalThis.matchMedia?.bind(globalThis), root = document.documentElement, frames = () => document.querySelectorAll('.tabview iframe') }) {
    const stored = new StoredPreference({ storage, key: 'brevora-theme', choices: Theme.PREFERENCES, fallback: 'system' });
    return new Theme({ stored, hasFrames, onChange, media, root, frames });
  }

  constructor({ stored, hasFrames, onChange, media, root, frames }) {
    Object.assign(this, { stored, hasFrames, onChange, root, frames });
    this.query = media ? media(DARK_QUERY) : null;
    this.query?.addEventListener?.('change', () => {
      if (this.preference === 'system') this.apply();
    });
  }

  get preference() {
    return this.stored.value;
  }

  get resolved() {
    const p = this.preference;
    if (p === 'light' || p === 'dark') return p;
    return this.query?.matches ? 'dark' : 'light';
  }

  apply() {
    const theme = this.resolved;
    this.root.setAttribute('data-theme', theme);
    this.onChange(this.preference);
    if (!this.hasFrames()) return;
    for (const frame of this.frames()) {
      try {
        frame.contentWindow?.postMessage({ type: 'brevora-theme', theme }, '*');
      } catch {
        // A frame not ready or already gone is told at the next apply.
      }
    }
  }

  choose(preference) {
    this.stored.choose(preference);
    this.apply();
  }
}

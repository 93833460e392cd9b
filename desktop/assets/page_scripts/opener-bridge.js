// The opener plugin's extension of the shell's script bridge; it adds itself only where the
// bridge is present (the bridge may come up after this script runs: it then adds itself as the
// bridge announces itself, still before any page script).
(() => {
  'use strict';
  const extend = () => {
    const shell = window.brevoraShell;
    if (!shell || !shell.plugins || 'opener' in shell.plugins) return;
    Object.defineProperty(shell.plugins, 'opener', {
      value: Object.freeze({
        openUrl: (url, using) => shell.invoke('opener.open_url', { url: String(url), with: using ?? null }),
        openPath: (path, using) => shell.invoke('opener.open_path', { path: String(path), with: using ?? null }),
        revealItemInDir: (path) => shell.invoke('opener.reveal_item_in_dir', { path: String(path) }),
      }),
      enumerable: true,
    });
  };
  if (window.brevoraShell) extend();
  else if (typeof document !== 'undefined') document.addEventListener('brevora-shell:ready', extend, { once: true });
})();

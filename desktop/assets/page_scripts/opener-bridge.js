// The opener plugin's extension of the shell's script bridge; it adds itself only where the
// bridge is present.
(() => {
  'use strict';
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
})();

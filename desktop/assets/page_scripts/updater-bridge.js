// The updater plugin's extension of the shell's script bridge; it adds itself only where the
// bridge is present (the bridge may come up after this script runs: it then adds itself as the
// bridge announces itself, still before any page script).
(() => {
  'use strict';
  const extend = () => {
    const shell = window.brevoraShell;
    if (!shell || !shell.plugins || 'updater' in shell.plugins) return;
    Object.defineProperty(shell.plugins, 'updater', {
      value: Object.freeze({
        check: (options) => shell.invoke('updater.check', options ?? {}),
        download: (id) => shell.invoke('updater.download', { id }),
        install: (id) => shell.invoke('updater.install', { id }),
        downloadAndInstall: (id) => shell.invoke('updater.download_and_install', { id }),
      }),
      enumerable: true,
    });
  };
  if (window.brevoraShell) extend();
  else if (typeof document !== 'undefined') document.addEventListener('brevora-shell:ready', extend, { once: true });
})();

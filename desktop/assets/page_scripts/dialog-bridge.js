// The dialog plugin's extension of the shell's script bridge; it adds itself only where the
// bridge is present (the bridge may come up after this script runs: it then adds itself as the
// bridge announces itself, still before any page script).
(() => {
  'use strict';
  const extend = () => {
    const shell = window.brevoraShell;
    if (!shell || !shell.plugins || 'dialog' in shell.plugins) return;
    const call = (command) => (options) => shell.invoke(`dialog.${command}`, { options: options ?? {} });
    Object.defineProperty(shell.plugins, 'dialog', {
      value: Object.freeze({
        open: call('open'),
        save: call('save'),
        message: call('message'),
        ask: call('ask'),
        confirm: call('confirm'),
      }),
      enumerable: true,
    });
  };
  if (window.brevoraShell) extend();
  else if (typeof document !== 'undefined') document.addEventListener('brevora-shell:ready', extend, { once: true });
})();

// The shell's script bridge, as the page uses it. The shell installs one global object,
// `window.brevoraShell`, with
//   invoke(command, args) → Promise of the command's answer (rejected with its failure),
//   listen(event, handler) → Promise of a function that stops listening; the handler gets
//     `{ payload }`,
//   version() → Promise of the application's version text.
// Modules never read the global: the composition root hands them `invoke` and `listen`.
export function shellBridge(scope = globalThis) {
  const shell = scope.brevoraShell;
  if (!shell) {
    const missing = () => Promise.reject(new Error('the desktop shell is not reachable'));
    return { invoke: missing, listen: missing, version: missing };
  }
  return {
    invoke: (command, args) => shell.invoke(command, args ?? {}),
    listen: (event, handler) => shell.listen(event, handler),
    version: () => shell.version(),
  };
}

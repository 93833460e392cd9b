// The shell's script bridge, as the page uses it. The shell installs one global object,
// `window.brevoraShell`, with
//   invoke(command, args) → Promise of the command's answer (rejected with its failure),
//   invoke(command, bytes, { headers }) → the same for a command that takes raw bytes (an
//     ArrayBuffer, never a Blob: a Blob body crashes the web view's process),
//   listen(event, handler) → Promise of a function that stops listening; the handler gets
//     `{ payload }`,
//   version() → Promise of the application's version text.
// Modules never read the global: the composition root hands them `invoke` and `listen`.

// Header names and values as texts only, so nothing but text crosses with the bytes.
function textHeaders(headers) {
  const out = {};
  for (const [name, value] of Object.entries(headers ?? {})) {
    if (value !== undefined && value !== null) out[String(name)] = String(value);
  }
  return out;
}

export function shellBridge(scope = globalThis) {
  const shell = scope.brevoraShell;
  if (!shell) {
    const missing = () => Promise.reject(new Error('the desktop shell is not reachable'));
    return { invoke: missing, listen: missing, version: missing };
  }
  const invoke = (command, args, options) => {
    if (typeof Blob === 'function' && args instanceof Blob) {
      return Promise.reject(new TypeError(`${command}: raw bytes must be an ArrayBuffer, not a Blob`));
    }
    if (args instanceof ArrayBuffer) return shell.invoke(command, args, { headers: textHeaders(options?.headers) });
    if (ArrayBuffer.isView(args)) {
      return Promise.reject(new TypeError(`${command}: raw bytes must be an ArrayBuffer, not a view of one`));
    }
    return shell.invoke(command, args ?? {});
  };
  return {
    invoke,
    listen: (event, handler) => shell.listen(event, handler),
    version: () => shell.version(),
  };
}

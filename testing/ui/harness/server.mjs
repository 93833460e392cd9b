// A loopback server for the browser tests: serves the page folder at "/" and the test pages at
// "/__test__/", each HTML page with the content security policy the program would send. A test
// may serve other bytes at a path for a while (a page changed after its hashes were made).
import { readFileSync } from 'node:fs';
import { readFile } from 'node:fs/promises';
import { createServer } from 'node:http';
import { dirname, extname, join, resolve, sep } from 'node:path';
import { fileURLToPath } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));
export const uiRoot = resolve(process.env.BREVORA_UI_DIR ?? join(here, '../../../desktop/ui'));
const testRoot = resolve(here, '../pages');

const TYPES = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.mjs': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.svg': 'image/svg+xml',
  '.json': 'application/json',
};

export function loadPolicies() {
  const file = process.env.BREVORA_UI_POLICIES;
  if (!file) {
    throw new Error('BREVORA_UI_POLICIES must name the policy file the build writes (run the tests through ctest)');
  }
  return JSON.parse(readFileSync(file, 'utf8'));
}

function inside(root, relative) {
  const full = resolve(root, `.${sep}${relative}`);
  return full === root || full.startsWith(root + sep) ? full : null;
}

export async function startServer() {
  const { policies } = loadPolicies();
  const overrides = new Map();
  const server = createServer(async (req, res) => {
    const url = new URL(req.url, 'http://127.0.0.1');
    let path = decodeURIComponent(url.pathname);
    if (path === '/') path = '/index.html';
    const testPage = path.startsWith('/__test__/');
    const file = testPage ? inside(testRoot, path.slice('/__test__/'.length)) : inside(uiRoot, path.slice(1));
    try {
      if (!file) throw new Error('outside');
      const body = overrides.has(path) ? overrides.get(path) : await readFile(file);
      const headers = { 'content-type': TYPES[extname(file)] ?? 'application/octet-stream', 'cache-control': 'no-store' };
      if (extname(file) === '.html') headers['content-security-policy'] = policies[testPage ? '/index.html' : path] ?? policies['/index.html'];
      res.writeHead(200, headers);
      res.end(body);
    } catch {
      res.writeHead(404, { 'content-type': 'text/plain' });
      res.end('not found');
    }
  });
  await new Promise((ok) => server.listen(0, '127.0.0.1', ok));
  const { port } = server.address();
  return {
    origin: `http://127.0.0.1:${port}`,
    policies,
    override(path, body) {
      overrides.set(path, body);
    },
    restore(path) {
      overrides.delete(path);
    },
    close: () => new Promise((ok) => server.close(ok)),
  };
}

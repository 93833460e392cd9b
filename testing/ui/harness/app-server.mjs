// A second loopback server standing for a user app of the local server: "/stall" never answers
// (a frame that fires neither load nor error), anything else is a small page.
import { createServer } from 'node:http';

export async function startAppServer() {
  const stalled = new Set();
  const server = createServer((req, res) => {
    if (req.url.startsWith('/stall')) {
      stalled.add(res);
      return;
    }
    res.writeHead(200, { 'content-type': 'text/html' });
    res.end('<p>app</p>');
  });
  await new Promise((ok) => server.listen(0, '127.0.0.1', ok));
  const { port } = server.address();
  return {
    port,
    origin: `http://127.0.0.1:${port}`,
    async close() {
      for (const res of stalled) res.destroy();
      // The browser keeps idle connections open; closing waits for none of them.
      const closed = new Promise((ok) => server.close(ok));
      server.closeAllConnections();
      await closed;
    },
  };
}

// Two small servers for the browser tests, both on 127.0.0.1 with a port of
// the system's choosing: one serves pages/dist the way the host serves its
// embedded files (an unknown path gets the page shell), the other stands in
// for the product's web site with the version file.
import { readFile } from 'node:fs/promises';
import { createServer } from 'node:http';
import { join, normalize } from 'node:path';

const TYPES = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css', '.webp': 'image/webp' };

function listen(server) {
  return new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      resolve({
        url: `http://127.0.0.1:${port}`,
        requests: server.requests,
        close: () =>
          new Promise((done) => {
            server.closeAllConnections();
            server.close(() => done());
          }),
      });
    });
  });
}

async function firstFile(root, candidates) {
  for (const name of candidates) {
    const file = normalize(join(root, name));
    if (!file.startsWith(root)) continue;
    try {
      return { name, body: await readFile(file) };
    } catch {
      // not this one; try the next candidate
    }
  }
  return null;
}

export function servePages(root) {
  const server = createServer(async (req, res) => {
    server.requests.push(req.url);
    let path = decodeURIComponent(new URL(req.url, 'http://x').pathname);
    if (path.endsWith('/')) path = path.slice(0, -1);
    const p = path === '' ? 'index.html' : path.slice(1);
    const found = await firstFile(root, [p, `${p}.html`, `${p}/index.html`, 'index.html']);
    if (!found) {
      res.writeHead(404).end();
      return;
    }
    const ext = found.name.slice(found.name.lastIndexOf('.'));
    res.writeHead(200, { 'Content-Type': TYPES[ext] ?? 'application/octet-stream' }).end(found.body);
  });
  server.requests = [];
  return listen(server);
}

// `cors` false leaves out the header that lets another origin read the file.
export function serveVersion(text, { cors = true } = {}) {
  const server = createServer((req, res) => {
    server.requests.push(req.url);
    const headers = { 'Content-Type': 'text/plain' };
    if (cors) headers['Access-Control-Allow-Origin'] = '*';
    if (req.url === '/app/version.txt') res.writeHead(200, headers).end(text);
    else res.writeHead(404, headers).end();
  });
  server.requests = [];
  return listen(server);
}

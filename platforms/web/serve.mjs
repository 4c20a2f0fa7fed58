// A static web server for the web package, on 127.0.0.1 only:
//   node platforms/web/serve.mjs DIR [PORT]
// serves DIR (PORT 0, the default, lets the system choose a free port),
// prints its address on one line and serves until it is stopped. Where a
// file has a compressed copy beside it (NAME.br, NAME.gz), a browser that
// accepts that encoding gets the copy, with Content-Encoding saying so.
// The browser driver of the tests serves the package through serve() too.
import { createReadStream } from 'node:fs';
import { stat } from 'node:fs/promises';
import { createServer } from 'node:http';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const types = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.mjs': 'text/javascript; charset=utf-8',
  '.wasm': 'application/wasm',
  '.ttf': 'font/ttf',
  '.otf': 'font/otf',
  '.txt': 'text/plain; charset=utf-8',
  '.md': 'text/plain; charset=utf-8',
  '.png': 'image/png',
  '.json': 'application/json',
};

// The stored encodings, best first.
const encodings = [
  ['br', '.br'],
  ['gzip', '.gz'],
];

// The encodings an Accept-Encoding header accepts (those not given q=0).
function accepted(header = '') {
  const names = new Set();
  for (const part of header.split(',')) {
    const [name, ...parameters] = part.split(';').map((p) => p.trim().toLowerCase());
    if (name && !parameters.some((p) => /^q=0(\.0*)?$/.test(p))) names.add(name);
  }
  return names;
}

async function isFile(file) {
  try {
    return (await stat(file)).isFile();
  } catch {
    return false;
  }
}

// serve(DIR, PORT): resolves to the listening server once it listens.
export function serve(dir, port = 0) {
  const top = path.resolve(dir);
  const server = createServer(async (request, response) => {
    const fail = (code, text) => {
      response.writeHead(code, { 'Content-Type': 'text/plain; charset=utf-8' });
      response.end(text + '\n');
    };
    if (request.method !== 'GET' && request.method !== 'HEAD') return fail(405, 'GET only');
    let name;
    try {
      name = decodeURIComponent(new URL(request.url, 'http://127.0.0.1').pathname);
    } catch {
      return fail(400, 'bad address');
    }
    if (name.endsWith('/')) name += 'index.html';
    const file = path.join(top, path.normalize(name));
    if (file !== top && !file.startsWith(top + path.sep)) return fail(403, 'outside the package');
    if (!(await isFile(file))) return fail(404, 'not found');
    const headers = {
      'Content-Type': types[path.extname(file).toLowerCase()] ?? 'application/octet-stream',
      'Cache-Control': 'no-cache',
    };
    let sent = file;
    const stored = [];
    for (const [encoding, suffix] of encodings) {
      if (await isFile(file + suffix)) stored.push([encoding, suffix]);
    }
    if (stored.length) {
      headers.Vary = 'Accept-Encoding';
      const wanted = accepted(request.headers['accept-encoding']);
      const best = stored.find(([encoding]) => wanted.has(encoding));
      if (best) {
        headers['Content-Encoding'] = best[0];
        sent = file + best[1];
      }
    }
    headers['Content-Length'] = (await stat(sent)).size;
    response.writeHead(200, headers);
    if (request.method === 'HEAD') return response.end();
    createReadStream(sent).pipe(response);
  });
  return new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(port, '127.0.0.1', () => resolve(server));
  });
}

export function address(server) {
  return `http://127.0.0.1:${server.address().port}/`;
}

if (process.argv[1] && path.resolve(process.argv[1]) === fileURLToPath(import.meta.url)) {
  const [dir, port = '0'] = process.argv.slice(2);
  if (!dir) {
    console.error('usage: node serve.mjs DIR [PORT]');
    process.exit(1);
  }
  const server = await serve(dir, Number(port));
  console.log(address(server));
  const stop = () => {
    server.close(() => process.exit(0));
    server.closeAllConnections();
  };
  process.on('SIGINT', stop);
  process.on('SIGTERM', stop);
}

// A static web server for the web package, on 127.0.0.1 only:
//   node platforms/web/serve.mjs DIR [PORT]
// serves DIR (PORT 0, the default, lets the system choose a free port),
// prints its address on one line and serves until it is stopped.
// tests/web-driver.mjs serves the package through serve() too.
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
    let info;
    try {
      info = await stat(file);
    } catch {
      return fail(404, 'not found');
    }
    if (!info.isFile()) return fail(404, 'not found');
    response.writeHead(200, {
      'Content-Type': types[path.extname(file).toLowerCase()] ?? 'application/octet-stream',
      'Content-Length': info.size,
      'Cache-Control': 'no-cache',
    });
    if (request.method === 'HEAD') return response.end();
    createReadStream(file).pipe(response);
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

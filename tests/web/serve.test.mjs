// The page's own web server: it serves the page's folder and nothing
// outside it, and no request can end it.
import assert from 'node:assert/strict';
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { request } from 'node:http';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { test } from 'node:test';

import { serve } from '../../src/platform/web/serve.mjs';

// The raw path goes out as it stands: no client-side normalising.
function statusOf(port, path) {
  return new Promise((done, fail) => {
    request({ host: '127.0.0.1', port, path }, response => {
      response.resume();
      done(response.statusCode);
    }).on('error', fail).end();
  });
}

test('the server keeps to its folder and outlives bad requests', async () => {
  const folder = mkdtempSync(join(tmpdir(), 'stakblok-serve-'));
  mkdirSync(join(folder, 'site'));
  writeFileSync(join(folder, 'site', 'index.html'), '<p>page</p>');
  writeFileSync(join(folder, 'beside.txt'), 'not for the web');
  const server = await serve(join(folder, 'site'));
  try {
    const port = server.address().port;
    assert.equal(server.address().address, '127.0.0.1');
    const cases = [
      ['/', 200],
      ['/index.html', 200],
      ['/missing.js', 404],
      ['/%E0%A4%A', 400],           // a malformed escape
      ['/../beside.txt', 404],      // out of the folder: taken as inside it
      ['/%2e%2e/beside.txt', 404],
      ['/..%2fbeside.txt', 403],    // a slash that only decoding makes
      ['/index.html', 200],         // still serving
    ];
    for (const [path, status] of cases) assert.equal(await statusOf(port, path), status, path);
  } finally {
    server.close();
    rmSync(folder, { recursive: true, force: true });
  }
});

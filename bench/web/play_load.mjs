// The page's start as the world server serves it at /play/, beside the same
// build served by serve.mjs (make bench-web's site), in headless Chromium on
// 127.0.0.1:
//   first picture   page load to the first picture on a first visit
//                   (nothing cached), median of LOADS
//   second visit    the same in a new tab once the service worker serves
//   visit bytes     what a first visit's requests took, the page's and its
//                   service worker's install (which fetches past the
//                   browser's cache), heads and bodies as they came
//   build bytes     every file of the build fetched once as the browser
//                   asks for it (Accept-Encoding: gzip, deflate, br): what
//                   a first visit and the worker's install cost at most
//
//   node bench/web/play_load.mjs [STAKBLOK_SERVER] [LOADS]
//
// STAKBLOK_SERVER defaults to build/stakblok-server, LOADS to 15. Figures
// only: it misses no limit.
import { spawn } from 'node:child_process';
import { copyFileSync, mkdirSync, mkdtempSync, rmSync } from 'node:fs';
import { request } from 'node:http';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';

import { dataFiles, desktopBuild, openPage, pageFiles, skipReason, startBrowser, startSite, webBuild }
  from '../../tests/web/support.mjs';

const program = resolve(process.argv[2] || join(desktopBuild, 'stakblok-server'));
const Loads = Math.min(Math.max(Number(process.argv[3] || 15), 1), 100);
const median = values => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
const spread = values => `min ${Math.min(...values).toFixed(1)}, max ${Math.max(...values).toFixed(1)}`;

const skip = skipReason();
if (skip) {
  console.log(`play load benchmark skipped: ${skip}`);
  process.exit(0);
}

// The world server on a free port, with a database of its own, removed after.
async function startWorld() {
  const folder = mkdtempSync(join(tmpdir(), 'stakblok-play-load-'));
  mkdirSync(join(folder, 'data'));
  for (const name of dataFiles) copyFileSync(join(desktopBuild, name), join(folder, 'data', name));
  const server = spawn(program, ['--listen', '127.0.0.1:0', '--data', join(folder, 'data'), '--game',
                                 join(desktopBuild, 'stakblok'), '--db', join(folder, 'world.db'), '--web', webBuild],
                       { cwd: folder, stdio: ['ignore', 'ignore', 'pipe'] });
  let log = '';
  server.stderr.setEncoding('utf8');
  const port = await new Promise((done, fail) => {
    const safety = setTimeout(() => fail(new Error(`stakblok-server did not start: ${log}`)), 30000);
    server.stderr.on('data', text => {
      log += text;
      const found = log.match(/listening on 127\.0\.0\.1:(\d+)/);
      if (found) { clearTimeout(safety); done(Number(found[1])); }
    });
    server.once('exit', status => { clearTimeout(safety); fail(new Error(`stakblok-server ended (${status}): ${log}`)); });
  });
  return {
    base: `http://127.0.0.1:${port}/play/`,
    close() {
      server.kill('SIGTERM');
      rmSync(folder, { recursive: true, force: true });
    },
  };
}

// Bytes on the wire for one file: its head and body as they come.
function wireBytes(url) {
  return new Promise((done, fail) => {
    const req = request(url, { headers: { 'Accept-Encoding': 'gzip, deflate, br' } }, response => {
      let bytes = 0;
      response.on('data', chunk => { bytes += chunk.length; });
      response.on('end', () => done({ bytes, head: JSON.stringify(response.rawHeaders).length,
                                      encoding: response.headers['content-encoding'] || 'none' }));
    });
    req.setTimeout(30000, () => req.destroy(new Error(`${url}: no answer`)));
    req.once('error', fail);
    req.end();
  });
}

// A browser of its own for each server, so that one's trouble is not the other's.
async function measure(name, pageUrl, folderUrl) {
  const browser = await startBrowser();
  try {
    await measureIn(browser, name, pageUrl, folderUrl);
  } finally {
    await browser.close();
  }
}

async function measureIn(browser, name, pageUrl, folderUrl) {
  const first = [], second = [], pageBytes = [];
  const firstPicture = async page => {
    await page.waitForFunction(() => Module.stakblok.state.presents > 0, null, { timeout: 60000 });
    return page.evaluate(() => Module.stakblok.state.firstPresentAt);
  };
  for (let i = 0; i < Loads; ++i) {
    const context = await browser.newContext();
    const requests = [];
    context.on('request', r => requests.push(r));
    const page = await openPage(context, pageUrl);
    first.push(await firstPicture(page));
    await page.evaluate(async () => {
      const worker = (await navigator.serviceWorker.ready).active;
      if (worker.state !== 'activated')
        await new Promise(done => worker.addEventListener('statechange', () => worker.state === 'activated' && done()));
    });
    let bytes = 0;
    for (const r of requests) {
      const sizes = await r.sizes().catch(() => null);
      if (sizes) bytes += sizes.responseHeadersSize + sizes.responseBodySize;
    }
    pageBytes.push(bytes);
    await page.close();
    const again = await openPage(context, pageUrl);
    if (!(await again.evaluate(() => navigator.serviceWorker.controller !== null)))
      throw new Error('the second visit was not served by the service worker');
    second.push(await firstPicture(again));
    await context.close();
  }
  let build = 0;
  const encodings = [];
  for (const file of pageFiles) {
    const got = await wireBytes(folderUrl + file);
    build += got.bytes + got.head;
    if (got.encoding !== 'none') encodings.push(`${file} ${got.encoding}`);
  }
  console.log(`${name.padEnd(12)} first picture ${median(first).toFixed(1)} ms (${spread(first)}), ` +
              `second visit ${median(second).toFixed(1)} ms (${spread(second)}), ` +
              `visit bytes ${(median(pageBytes) / 1024).toFixed(1)} KB, build bytes ${(build / 1024).toFixed(1)} KB` +
              `${encodings.length ? ' (' + encodings.join(', ') + ')' : ' (nothing compressed)'}`);
}

const site = await startSite();
const world = await startWorld();
try {
  const siteUrl = site.url('game');
  await measure('serve.mjs', siteUrl, siteUrl.replace(/index\.html$/, ''));
  await measure('/play/', world.base, world.base);
} finally {
  world.close();
  site.close();
}

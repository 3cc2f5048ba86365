// The page kept for offline play by its service worker, and the world
// tables beside the canvas: a second visit with the server gone plays, a
// new build takes the old one's place, and at the world server the tables
// show what it holds, the players' names as text.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { copyFileSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';

import { serve } from '../../src/platform/web/serve.mjs';
import { openPage, pageFiles, root, runDesktop, skipReason, startAll, startBrowser, stopAll, typeKeys,
         waitForPicture, webBuild } from './support.mjs';

const skip = skipReason();

// A copy of the built page on a server of its own, which the test may
// change and stop.
async function ownSite() {
  const folder = mkdtempSync(join(tmpdir(), 'stakblok-web-offline-'));
  for (const name of pageFiles) copyFileSync(join(webBuild, name), join(folder, name));
  const server = await serve(folder, 0);
  return {
    folder,
    url: `http://127.0.0.1:${server.address().port}/`,
    // Kept-alive connections too: nothing of it answers any more.
    stop() {
      server.close();
      server.closeAllConnections();
    },
    close() {
      this.stop();
      rmSync(folder, { recursive: true, force: true });
    },
  };
}

// The page's worker once it serves, and the names of the site's caches.
async function workerActive(page) {
  return page.evaluate(async () => {
    const registration = await navigator.serviceWorker.ready;
    const worker = registration.active;
    if (worker.state !== 'activated')
      await new Promise(done => worker.addEventListener('statechange', () => worker.state === 'activated' && done()));
    return { script: worker.scriptURL, caches: await caches.keys() };
  });
}
const cacheName = (scope, folder) => `stakblok ${scope} ${versionOf(folder)}`;
function versionOf(folder) {
  return readFileSync(join(folder, 'worker.js'), 'utf8').match(/^const Version = '([0-9a-f]{16})';$/m)[1];
}
// What a cache holds, as paths.
const cachedPaths = (page, name) => page.evaluate(async name =>
  (await (await caches.open(name)).keys()).map(request => new URL(request.url).pathname).sort(), name);

describe('the page offline', { skip: skip || false, concurrency: true }, () => {
  let browser;
  before(async () => { browser = await startBrowser(); });
  after(async () => { await browser?.close(); });

  test('once loaded, the page starts and plays with its server stopped', async () => {
    // The page's second start: the welcome screen, whose Space leads to the menu.
    const desktop = runDesktop('');
    const later = runDesktop('Space shot menu.png\n', { dir: desktop.dir });
    assert.equal(later.status, 0, later.stderr);
    const site = await ownSite();
    const context = await browser.newContext();
    try {
      const page = await openPage(context, site.url);
      await page.waitForFunction(() => Module.stakblok.state.presents > 0);
      const { caches } = await workerActive(page);
      assert.deepEqual(caches, [cacheName(site.url, site.folder)]);
      assert.deepEqual(await cachedPaths(page, caches[0]),
                       pageFiles.filter(name => name !== 'worker.js').map(name => '/' + name).sort());

      site.stop();
      await assert.rejects(fetch(site.url));
      await page.reload();
      await page.waitForFunction(() => Module.stakblok.state.presents > 0, null, { timeout: 10000 });
      await typeKeys(page, ['Space']);
      await waitForPicture(page, later.picture('menu.png'), 'menu');
      // Installable: the manifest and its icons came from the cache too.
      const manifest = await page.evaluate(async () =>
        (await fetch(document.querySelector('link[rel=manifest]').href)).json());
      assert.equal(manifest.name, 'StakBlok');
      assert.equal(manifest.background_color, '#000000');
      for (const icon of manifest.icons) {
        const size = await page.evaluate(async src => {
          const picture = await createImageBitmap(await (await fetch(src)).blob());
          return `${picture.width}x${picture.height}`;
        }, icon.src);
        assert.equal(size, icon.sizes);
      }
      assert.deepEqual(page.problems, []);
    } finally {
      await context.close();
      site.close();
    }
  });

  test('a new build takes the place of the cached one, which the visit that finds it still plays', async () => {
    const site = await ownSite();
    const context = await browser.newContext();
    try {
      const page = await openPage(context, site.url);
      await page.waitForFunction(() => Module.stakblok.state.presents > 0);
      const old = cacheName(site.url, site.folder);
      assert.deepEqual((await workerActive(page)).caches, [old]);

      // Another build: a page that differs, and its worker written again as
      // the build writes it.
      const marked = readFileSync(join(site.folder, 'index.html'), 'utf8')
        .replace('<title>', '<meta name="build" content="next">\n<title>');
      writeFileSync(join(site.folder, 'index.html'), marked);
      const files = pageFiles.filter(name => name !== 'worker.js').join(',');
      const written = spawnSync('cmake', [`-DTEMPLATE=${join(root, 'src/platform/web/worker.js.in')}`,
                                          `-DDIR=${site.folder}`, `-DFILES=${files}`, '-P',
                                          join(root, 'src/platform/web/worker.cmake')], { encoding: 'utf8' });
      assert.equal(written.status, 0, written.stderr);
      const next = cacheName(site.url, site.folder);
      assert.notEqual(next, old);

      // The visit that finds it plays the build it started with, whole...
      const buildMark = () => page.evaluate(() => document.querySelector('meta[name=build]')?.content || 'first');
      await page.reload();
      await page.waitForFunction(() => Module.stakblok.state.presents > 0);
      assert.equal(await buildMark(), 'first');
      // ...and once it has all its files, the new worker takes over and the
      // old cache goes.
      const until = Date.now() + 20000;
      while (JSON.stringify(await page.evaluate(() => caches.keys())) !== JSON.stringify([next])) {
        assert.ok(Date.now() < until, 'the new build never took over: ' + (await page.evaluate(() => caches.keys())));
        await page.waitForTimeout(100);
      }
      await page.reload();
      await page.waitForFunction(() => Module.stakblok.state.presents > 0);
      assert.equal(await buildMark(), 'next');
      // Offline, the new build too.
      site.stop();
      await page.reload();
      await page.waitForFunction(() => Module.stakblok.state.presents > 0, null, { timeout: 10000 });
      assert.equal(await buildMark(), 'next');
      assert.deepEqual(page.problems, []);
    } finally {
      await context.close();
      site.close();
    }
  });
});

describe('the world tables on the page', { skip: skip || false }, () => {
  let world, site, browser;
  before(async () => ({ world, site, browser } = await startAll({ world: true })));
  after(() => stopAll({ world, site, browser }));

  // A game at Fastest played to its end: the game's Enter, a key past the
  // final score and the local table's name, back at the menu.
  const Script = 'Space Esc Space 1 Enter Down Down Down Enter Enter\nwait 60\nEnter wait 1 Enter wait 1 "Desk" Enter wait 1\n';
  const rowsShown = page => page.$$eval('#tables-rows tr', rows => rows.map(row =>
    [...row.cells].map(cell => cell.textContent)));

  test('served by the world server, the page shows its tables, names as text, read again after each game', async () => {
    const markup = '<b>Bold</b> & <i>co</i>';
    const sent = await world.submitDesktopGame(Script, markup);
    assert.equal(sent.status, 201, JSON.stringify(sent.body));
    const { structure } = (await world.json(`/api/games/${sent.body.game}`)).body;

    const context = await browser.newContext();
    const page = await openPage(context, world.url('/play/'));
    await page.waitForFunction(() => document.querySelectorAll('#tables-rows tr').length > 0, null, { timeout: 10000 });
    assert.equal(await page.isVisible('#tables'), true);
    assert.deepEqual(await rowsShown(page), [['1', markup, String(sent.body.total)]]);
    assert.equal(await page.$$eval('#tables b, #tables i', found => found.length), 0);
    // Beside the canvas, not over it.
    const canvas = await page.locator('#screen').boundingBox(), panel = await page.locator('#tables').boundingBox();
    assert.ok(canvas.x + canvas.width <= panel.x + 0.5, JSON.stringify([canvas, panel]));

    // The structure chosen: the game's own has it, another has none.
    const other = structure === 1 ? 2 : 1;
    await page.selectOption('#tables-structure', String(other));
    await page.waitForFunction(() => document.getElementById('tables-note').textContent !== '');
    assert.deepEqual(await rowsShown(page), []);
    await page.selectOption('#tables-structure', String(structure));
    await page.waitForFunction(() => document.querySelectorAll('#tables-rows tr').length > 0);
    assert.deepEqual(await rowsShown(page), [['1', markup, String(sent.body.total)]]);

    // A game the page sends: once the server has answered, the tables are
    // read again (nothing else reads them).
    await page.selectOption('#tables-structure', 'all');
    await page.waitForFunction(() => document.querySelectorAll('#tables-rows tr').length === 1);
    const challenge = (await world.json('/api/challenges', { method: 'POST' })).body;
    const run = runDesktop(Script, { args: ['--record', 'game.sbr', '--seed', challenge.seed] });
    assert.equal(run.status, 0, run.stderr);
    await page.evaluate(([server, token, bytes]) => {
      Module.stakblok.sendGame(server, token, 'Second', new Uint8Array(bytes), 'outbox/second', 90000);
    }, [world.url(''), challenge.token, [...run.file('game.sbr')]]);
    await page.waitForFunction(() => [...document.querySelectorAll('#tables-rows td')].some(cell =>
      cell.textContent === 'Second'), null, { timeout: 30000 });
    assert.match(await page.textContent('#world-answer'), /^game \d+ entered the world tables/);

    // The worker kept the page's files alone: not the API's answers, nor
    // the recording a ?game= visit plays back.
    await page.goto(world.url(`/play/?game=${sent.body.game}`));
    await page.waitForFunction(() => Module.stakblok.state.presents > 0, null, { timeout: 10000 });
    assert.equal(await page.title(), `StakBlok - game ${sent.body.game} - 1x`);
    const { caches } = await workerActive(page);
    assert.equal(caches.length, 1);
    assert.deepEqual(await cachedPaths(page, caches[0]),
                     pageFiles.filter(name => name !== 'worker.js').map(name => '/play/' + name).sort());
    assert.deepEqual(page.problems, []);
    await context.close();
  });

  test('served by a plain static server, the page shows no tables', async () => {
    const context = await browser.newContext();
    const page = await openPage(context, site.url('play').replace('index.html', ''));
    await page.waitForFunction(() => Module.stakblok.state.worldServer !== null && Module.stakblok.state.presents > 0);
    assert.equal(await page.isVisible('#tables'), false);
    assert.equal(await page.evaluate(() => document.body.classList.contains('world-tables')), false);
    assert.deepEqual(page.problems, []);
    await context.close();
  });
});

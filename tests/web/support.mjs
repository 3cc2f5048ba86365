// What the browser tests share: the page served from 127.0.0.1 in one
// headless Chromium, the desktop program's headless runs of the same keys,
// and pictures compared pixel by pixel.
import { spawn, spawnSync } from 'node:child_process';
import { copyFileSync, existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, symlinkSync,
         writeFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { inflateSync } from 'node:zlib';

import { serve } from '../../src/platform/web/serve.mjs';

export const root = resolve(dirname(fileURLToPath(import.meta.url)), '../..');
export const webBuild = resolve(process.env.STAKBLOK_WEB_BUILD || join(root, 'build-web'));
export const desktopBuild = resolve(process.env.STAKBLOK_BUILD || join(root, 'build'));
export const dataFiles = ['STAKBLOK.SHP', 'STAKBLOK.FNT', 'STAKBLOK.DSC'];
// Every file of the built page, as its service worker keeps them.
export const pageFiles = ['index.html', 'stakblok.js', 'stakblok.wasm', ...dataFiles, 'stakblok.webmanifest',
                          'icon-192.png', 'icon-512.png', 'worker.js'];
export const Width = 320, Height = 200;

export function findChromium() {
  const candidates = [process.env.CHROMIUM, '/usr/bin/chromium', '/usr/bin/chromium-browser'];
  return candidates.find(path => path && existsSync(path)) || null;
}

function hasEmscripten() {
  return spawnSync('sh', ['-c', 'command -v emcc'], { stdio: 'ignore' }).status === 0;
}

// Why the browser tests cannot run here, or null. Only a missing browser or
// compiler is a reason to skip; a missing build with both at hand is a fault.
export function skipReason() {
  if (!findChromium()) return 'headless Chromium is not installed (tools/install-deps test installs it)';
  if (!hasEmscripten()) return 'emscripten is not installed (tools/install-deps test installs it)';
  return null;
}

export async function loadPlaywright() {
  const require = createRequire(join(root, 'package.json'));
  const module = await import(require.resolve('playwright-core'));
  return module.default || module;
}

// The served folders, each holding the page's files as links into the web
// build: "game/" and "play/" all of them (the second where the world server
// serves the page), "nofont/" all but the font.
export async function startSite() {
  for (const name of pageFiles)
    if (!existsSync(join(webBuild, name))) throw new Error(`${join(webBuild, name)} is missing: run make web`);
  const site = mkdtempSync(join(tmpdir(), 'stakblok-web-site-'));
  const folders = { game: [], play: [], nofont: ['STAKBLOK.FNT'] };
  for (const [folder, left] of Object.entries(folders)) {
    mkdirSync(join(site, folder));
    for (const name of pageFiles)
      if (!left.includes(name)) symlinkSync(join(webBuild, name), join(site, folder, name));
  }
  const server = await serve(site, 0);
  const base = `http://127.0.0.1:${server.address().port}`;
  return {
    url: (folder, query = '') => `${base}/${folder}/index.html${query}`,
    close() {
      server.close();
      rmSync(site, { recursive: true, force: true });
    },
  };
}

// A world server of the tests' own: the desktop build's stakblok-server on
// a free port of the loopback, the official data files and the game that
// verifies from the desktop build, its database in a new folder, and the
// web build at /play/; `args` more of its options.
export async function startWorldServer(args = []) {
  const program = join(desktopBuild, 'stakblok-server');
  if (!existsSync(program)) throw new Error(`${program} is missing: run make build`);
  const folder = mkdtempSync(join(tmpdir(), 'stakblok-web-world-'));
  mkdirSync(join(folder, 'data'));
  for (const name of dataFiles) copyFileSync(join(desktopBuild, name), join(folder, 'data', name));
  const server = spawn(program, ['--listen', '127.0.0.1:0', '--data', join(folder, 'data'), '--game',
                                 join(desktopBuild, 'stakblok'), '--db', join(folder, 'world.db'), '--web', webBuild, ...args],
                       { cwd: folder, stdio: ['ignore', 'ignore', 'pipe'] });
  let log = '';
  server.stderr.setEncoding('utf8');
  // Its first line says the port.
  const port = await new Promise((done, fail) => {
    server.stderr.on('data', text => {
      log += text;
      const found = log.match(/listening on 127\.0\.0\.1:(\d+)/);
      if (found) done(Number(found[1]));
    });
    server.once('exit', status => fail(new Error(`stakblok-server ended (${status}): ${log}`)));
  });
  const base = `http://127.0.0.1:${port}`;
  const json = async (path, options) => {
    const response = await fetch(base + path, options);
    return { status: response.status, body: await response.json() };
  };
  return {
    url: path => base + path,
    json,
    log: () => log,
    // A challenge's game played by the desktop program, sent under `name`.
    async submitDesktopGame(script, name) {
      const challenge = (await json('/api/challenges', { method: 'POST' })).body;
      const run = runDesktop(script, { args: ['--record', 'game.sbr', '--seed', challenge.seed] });
      if (run.status !== 0) throw new Error(run.stderr);
      return json(`/api/games?token=${challenge.token}&name=${encodeURIComponent(name)}`, {
        method: 'POST', headers: { 'Content-Type': 'application/octet-stream' }, body: run.file('game.sbr') });
    },
    async recording(game) {
      return new Uint8Array(await (await fetch(`${base}/api/games/${game}/recording`)).arrayBuffer());
    },
    async close() {
      if (server.exitCode === null) {
        const ended = new Promise(done => server.once('exit', done));
        server.kill();
        await ended;
      }
      rmSync(folder, { recursive: true, force: true });
    },
  };
}

// What a group of browser tests stands on: the static site, the browser
// and, with `world`, a world server; and their stop, whatever was started.
export async function startAll({ world = false } = {}) {
  const all = {};
  if (world) all.world = await startWorldServer();
  all.site = await startSite();
  all.browser = await startBrowser();
  return all;
}
export async function stopAll({ world, site, browser }) {
  await browser?.close();
  site?.close();
  await world?.close();
}

export async function startBrowser() {
  const { chromium } = await loadPlaywright();
  // Autoplay without a gesture is allowed so that the audio clock runs even
  // for keys sent by the test; the page itself waits for the first key.
  // The tests may collect the garbage of their own looks at the canvas
  // (collectGarbage) before tones play.
  return chromium.launch({ executablePath: findChromium(),
                           args: ['--autoplay-policy=no-user-gesture-required', '--js-flags=--expose-gc'] });
}

// A page of its own site storage (a new context); pages of one context
// share the score file, as two tabs of one site do.
export async function openPage(context, url) {
  const page = await context.newPage();
  const problems = [];
  page.on('pageerror', error => problems.push(error.message));
  page.problems = problems;
  await page.goto(url);
  return page;
}

// --- The desktop program -------------------------------------------------

// The desktop runs' folders, removed when the tests end.
const desktopFolders = [];
process.on('exit', () => desktopFolders.forEach(dir => rmSync(dir, { recursive: true, force: true })));

// Runs the desktop program headless in `dir` (a new folder with the data
// files when not given) with the key script; returns the folder and its
// tone log.
export function runDesktop(script, { dir = null, args = [], drop = [] } = {}) {
  const program = join(desktopBuild, 'stakblok');
  if (!existsSync(program)) throw new Error(`${program} is missing: run make build`);
  if (!dir) {
    dir = mkdtempSync(join(tmpdir(), 'stakblok-web-desktop-'));
    desktopFolders.push(dir);
    for (const name of dataFiles) if (!drop.includes(name)) copyFileSync(join(desktopBuild, name), join(dir, name));
  }
  writeFileSync(join(dir, 'run.keys'), script);
  const run = spawnSync(program, ['--headless', '--keys', 'run.keys', '--tones', 'run.tones', ...args],
                        { cwd: dir, encoding: 'latin1', timeout: 60000 });
  if (run.error) throw run.error;
  return {
    dir,
    status: run.status,
    stdout: run.stdout,
    stderr: run.stderr,
    tones: readFileSync(join(dir, 'run.tones'), 'latin1').split('\n').filter(line => line !== ''),
    picture: name => decodePalettePng(readFileSync(join(dir, name))),
    scoreFile: () => new Uint8Array(readFileSync(join(dir, 'STAKBLOK.HSC'))),
    file: name => new Uint8Array(readFileSync(join(dir, name))),
  };
}

// Runs the desktop program with `args` alone in `dir` (one of runDesktop's).
export function runProgram(args, dir) {
  const run = spawnSync(join(desktopBuild, 'stakblok'), args, { cwd: dir, encoding: 'latin1', timeout: 60000 });
  if (run.error) throw run.error;
  return { status: run.status, stdout: run.stdout, stderr: run.stderr,
           picture: name => decodePalettePng(readFileSync(join(dir, name))) };
}

// The desktop's screenshots: 8-bit palette PNGs, to RGB bytes.
export function decodePalettePng(bytes) {
  let at = 8, width = 0, height = 0, palette = null;
  const data = [];
  while (at < bytes.length) {
    const length = bytes.readUInt32BE(at);
    const type = bytes.toString('latin1', at + 4, at + 8);
    const body = bytes.subarray(at + 8, at + 8 + length);
    if (type === 'IHDR') {
      width = body.readUInt32BE(0), height = body.readUInt32BE(4);
      if (body[8] !== 8 || body[9] !== 3 || body[12] !== 0) throw new Error('not an 8-bit palette PNG');
    } else if (type === 'PLTE') {
      palette = body;
    } else if (type === 'IDAT') {
      data.push(body);
    }
    at += 12 + length;
  }
  const raw = inflateSync(Buffer.concat(data));
  const rgb = new Uint8Array(width * height * 3);
  const line = new Uint8Array(width), previous = new Uint8Array(width);
  for (let y = 0; y < height; ++y) {
    const filter = raw[y * (width + 1)];
    for (let x = 0; x < width; ++x) {
      const value = raw[y * (width + 1) + 1 + x];
      const a = x > 0 ? line[x - 1] : 0, b = previous[x], c = x > 0 ? previous[x - 1] : 0;
      let predicted = 0;
      if (filter === 1) predicted = a;
      else if (filter === 2) predicted = b;
      else if (filter === 3) predicted = (a + b) >> 1;
      else if (filter === 4) {
        const p = a + b - c, pa = Math.abs(p - a), pb = Math.abs(p - b), pc = Math.abs(p - c);
        predicted = pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
      }
      line[x] = (value + predicted) & 255;
      rgb.set(palette.subarray(line[x] * 3, line[x] * 3 + 3), (y * width + x) * 3);
    }
    previous.set(line);
  }
  return rgb;
}

// --- The page ------------------------------------------------------------

export async function canvasPicture(page) {
  const text = await page.evaluate(() => {
    const data = document.getElementById('screen').getContext('2d').getImageData(0, 0, 320, 200).data;
    let bytes = '';
    for (let i = 0; i < data.length; i += 4) bytes += String.fromCharCode(data[i], data[i + 1], data[i + 2]);
    return btoa(bytes);
  });
  return new Uint8Array(Buffer.from(text, 'base64'));
}

export function pictureDifference(actual, expected) {
  let count = 0, first = -1;
  for (let i = 0; i < Width * Height; ++i) {
    const j = i * 3;
    if (actual[j] !== expected[j] || actual[j + 1] !== expected[j + 1] || actual[j + 2] !== expected[j + 2]) {
      if (first < 0) first = i;
      ++count;
    }
  }
  return count === 0 ? null : `${count} pixels differ, the first at (${first % Width}, ${Math.floor(first / Width)})`;
}

// Waits until the canvas shows exactly `expected`; fails with how far off
// it was at the end. The comparison runs in the page, so that each look
// costs the game next to nothing.
export async function waitForPicture(page, expected, what, { timeout = 10000, settle = 0 } = {}) {
  // Where tones play, the page is left alone while they do.
  if (settle) await page.waitForTimeout(settle);
  await page.evaluate(text => {
    window.expectedPicture = Uint8Array.from(atob(text), c => c.charCodeAt(0));
  }, Buffer.from(expected).toString('base64'));
  const until = Date.now() + timeout;
  let difference = 'no picture yet';
  while (Date.now() < until) {
    difference = await page.evaluate(() => {
      const data = document.getElementById('screen').getContext('2d').getImageData(0, 0, 320, 200).data;
      const expected = window.expectedPicture;
      let count = 0, first = -1;
      for (let i = 0; i < 320 * 200; ++i) {
        if (data[4 * i] !== expected[3 * i] || data[4 * i + 1] !== expected[3 * i + 1] ||
            data[4 * i + 2] !== expected[3 * i + 2]) {
          if (first < 0) first = i;
          ++count;
        }
      }
      return count === 0 ? null : `${count} pixels differ, the first at (${first % 320}, ${Math.floor(first / 320)})`;
    });
    if (difference === null) return;
    await page.waitForTimeout(40);
  }
  throw new Error(`${what}: the canvas never equalled the desktop's picture: ${difference}`);
}

export async function collectGarbage(page) {
  await page.evaluate(() => window.gc && window.gc());
}

// Types keys one by one (key names as Playwright knows them), giving the
// game a moment for each, as the desktop's script types its next key only
// when the game asks.
export async function typeKeys(page, keys, gap = 60) {
  for (const key of keys) {
    await page.keyboard.press(key);
    await page.waitForTimeout(gap);
  }
}

// The stored score file of the page's site, as IndexedDB holds it; or,
// given `bytes`, stores those in its place.
export async function storedScoreFile(page, bytes = null) {
  const stored = await page.evaluate(bytes => new Promise((done, fail) => {
    const request = indexedDB.open('stakblok', 1);
    request.onupgradeneeded = () => request.result.createObjectStore('files');
    request.onerror = () => fail(request.error);
    request.onsuccess = () => {
      const transaction = request.result.transaction('files', bytes ? 'readwrite' : 'readonly');
      const files = transaction.objectStore('files');
      if (bytes) {
        files.put(Uint8Array.from(bytes).buffer, 'STAKBLOK.HSC');
        transaction.oncomplete = () => { request.result.close(); done(bytes); };
        transaction.onerror = () => fail(transaction.error);
        return;
      }
      const get = files.get('STAKBLOK.HSC');
      get.onsuccess = () => {
        request.result.close();
        done(get.result ? Array.from(new Uint8Array(get.result)) : null);
      };
      get.onerror = () => fail(get.error);
    };
  }), bytes && Array.from(bytes));
  return stored && new Uint8Array(stored);
}

// The recordings the page's site keeps, by name, as IndexedDB holds them;
// or, given `files` (name: bytes), stores those.
export async function storedRecordings(page, files = null) {
  const stored = await page.evaluate(files => new Promise((done, fail) => {
    const request = indexedDB.open('stakblok', 1);
    request.onerror = () => fail(request.error);
    request.onsuccess = () => {
      const db = request.result;
      const transaction = db.transaction('files', files ? 'readwrite' : 'readonly');
      const store = transaction.objectStore('files');
      const found = {};
      if (files) {
        for (const name of Object.keys(files)) store.put(Uint8Array.from(files[name]).buffer, 'replays/' + name);
      } else {
        const cursor = store.openCursor(IDBKeyRange.bound('replays/', 'replays/\uffff'));
        cursor.onsuccess = () => {
          if (!cursor.result) return;
          found[cursor.result.key.slice('replays/'.length)] = Array.from(new Uint8Array(cursor.result.value));
          cursor.result.continue();
        };
      }
      transaction.oncomplete = () => { db.close(); done(found); };
      transaction.onerror = () => fail(transaction.error);
    };
  }), files && Object.fromEntries(Object.entries(files).map(([name, bytes]) => [name, Array.from(bytes)])));
  return Object.fromEntries(Object.entries(stored).map(([name, bytes]) => [name, new Uint8Array(bytes)]));
}

export async function pageState(page) {
  return page.evaluate(() => {
    const S = Module.stakblok.state;
    const notice = document.getElementById('notice');
    return { tones: S.tones.slice(), scheduled: S.scheduled.slice(), ended: S.ended,
             console: document.getElementById('console').textContent,
             notice: getComputedStyle(notice).display === 'none' ? '' : notice.textContent };
  });
}

// A score file whose every table is full of totals no game reaches, its
// start count `starts`: a game then asks for no name at its end.
export function fullTables(starts, score = 1000000000) {
  const bytes = new Uint8Array(71 * 28).fill(32);
  const view = new DataView(bytes.buffer);
  for (let record = 0; record < 70; ++record) {
    bytes.set(Buffer.from('Best'), record * 28);
    view.setInt32(record * 28 + 24, score, true);
  }
  bytes.set(Buffer.from('StakBlok HighScore'), 70 * 28);
  view.setInt32(70 * 28 + 24, starts, true);
  return bytes;
}

// Waits until the program waits for a key and for nothing else (the page
// says so): a game's end, a panel's key. Not the wall clock: a busy
// machine may hold a moving game still for a second.
export async function waitForKeyWait(page, timeout = 120000) {
  await page.waitForFunction(() => Module.stakblok.state.keysAlone, null, { timeout });
}

// Waits until the program has put `count` more pictures on the canvas: a
// game typed into is being played (at Fastest, a piece moves every few
// ticks), however slow the machine.
export async function waitForPictures(page, count) {
  const now = await page.evaluate(() => Module.stakblok.state.presents);
  await page.waitForFunction(until => Module.stakblok.state.presents >= until, now + count, { timeout: 120000 });
}

// Waits for `count` animation frames of the page.
export async function animationFrames(page, count) {
  await page.evaluate(count => new Promise(done => {
    const frame = () => (--count <= 0 ? done() : requestAnimationFrame(frame));
    requestAnimationFrame(frame);
  }), count);
}

// A gamepad in the page (an init script), held by the test: the standard
// mapping's 17 buttons and 4 axes; its polls counted.
export const padScript = () => {
  window.pad = { id: 'test pad', index: 0, mapping: 'standard', connected: true, timestamp: 0,
                 buttons: Array.from({ length: 17 }, () => ({ pressed: false, touched: false, value: 0 })),
                 axes: [0, 0, 0, 0] };
  window.padConnected = false;
  window.padPolls = 0;
  window.padLetGo = null;
  Navigator.prototype.getGamepads = () => {
    ++window.padPolls;
    // A tap is let go once the poll that reads it has read it all.
    if (window.padLetGo) queueMicrotask(window.padLetGo);
    window.padLetGo = null;
    return [window.padConnected ? window.pad : null, null, null, null];
  };
};
// The test pad of `page`: its button or axis set to `value`, for one poll
// alone when `tap`, and waited for till a poll of the page has seen it
// (and the tap's end), however slow the machine: a tap is as short as the
// pad's polls allow, so that slow frames make no repeats.
export async function setPad(page, button, axis, value, tap = false) {
  const polls = await page.evaluate(([button, axis, value, tap]) => {
    const set = value => {
      if (button !== null) window.pad.buttons[button] = { pressed: value !== 0, touched: value !== 0, value };
      if (axis !== null) window.pad.axes[axis] = value;
    };
    set(value);
    if (tap) window.padLetGo = () => set(0);
    return window.padPolls;
  }, [button, axis, value, tap]);
  await page.waitForFunction(n => window.padPolls > n, polls + (tap ? 1 : 0));
}
// Tapped, or held until `until` (a wait for what the page did) has ended,
// and let go: a hold is never measured by the wall clock.
export async function pressPad(page, button, axis = null, value = 1, until = null) {
  if (!until) return setPad(page, button, axis, value, true);
  await setPad(page, button, axis, value);
  await until();
  await setPad(page, button, axis, 0);
}

// The test pad of `page` connected (or gone), as the browser tells it.
export async function connectPad(page, connected = true) {
  await page.evaluate(connected => {
    window.padConnected = connected;
    window.dispatchEvent(new Event(connected ? 'gamepadconnected' : 'gamepaddisconnected'));
  }, connected);
}

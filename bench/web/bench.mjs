// The web page's figures, in headless Chromium against build-web/ served
// from 127.0.0.1 (make bench-web; not part of make test):
//   code size     gzip of stakblok.js + stakblok.wasm        at most 150 KB
//   page code     gzip of index.html and the JS (stakblok.js, worker.js), not the wasm
//                                                             at most 150 KB
//   first picture page load to the first picture, median      at most 300 ms
//                 on a first visit (nothing cached)
//   cached picture the same on a second visit, the page's files from its
//                 service worker's cache                      at most 300 ms
//   menu idle     CPU of the page's process at the menu       under 1 % of a core
//   key latency   key press to the changed canvas             within a frame (16.7 ms)
//   tap latency   a touch button's tap to the changed canvas  within a frame (16.7 ms)
// Prints one line per figure and ends with status 1 when one misses.
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { gzipSync } from 'node:zlib';

import { openPage, skipReason, startBrowser, startSite, typeKeys, webBuild } from '../../tests/web/support.mjs';

const Loads = 15, IdleSeconds = 10, KeyPresses = 30;
const missed = [];
function report(name, value, unit, limit, detail = '') {
  const ok = value <= limit;
  if (!ok) missed.push(name);
  console.log(`${name.padEnd(15)} ${value.toFixed(2).padStart(9)} ${unit.padEnd(6)} (limit ${limit} ${unit}) ` +
              `${ok ? 'ok' : 'MISSED'}${detail ? '  ' + detail : ''}`);
}
const median = values => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

const skip = skipReason();
if (skip) {
  console.log(`web benchmarks skipped: ${skip}`);
  process.exit(0);
}

const size = ['stakblok.js', 'stakblok.wasm']
  .reduce((sum, name) => sum + gzipSync(readFileSync(join(webBuild, name)), { level: 9 }).length, 0);
report('code size', size / 1024, 'KB', 150);
const pageCode = ['index.html', 'stakblok.js', 'worker.js']
  .reduce((sum, name) => sum + gzipSync(readFileSync(join(webBuild, name)), { level: 9 }).length, 0);
report('page code', pageCode / 1024, 'KB', 150);

const site = await startSite();
const browser = await startBrowser();
try {
  // Each first visit in a new context: nothing cached, a first start each
  // time. Its second visit, a new tab once the service worker serves, has
  // the page's files from the worker's cache.
  const loads = [], cachedLoads = [];
  const firstPicture = async page => {
    await page.waitForFunction(() => Module.stakblok.state.presents > 0);
    return page.evaluate(() => Module.stakblok.state.firstPresentAt);
  };
  for (let i = 0; i < Loads; ++i) {
    const context = await browser.newContext();
    const page = await openPage(context, site.url('game'));
    loads.push(await firstPicture(page));
    await page.evaluate(async () => {
      const worker = (await navigator.serviceWorker.ready).active;
      if (worker.state !== 'activated')
        await new Promise(done => worker.addEventListener('statechange', () => worker.state === 'activated' && done()));
    });
    await page.close();
    const again = await openPage(context, site.url('game'));
    if (!(await again.evaluate(() => navigator.serviceWorker.controller !== null)))
      throw new Error('the second visit was not served by the service worker');
    cachedLoads.push(await firstPicture(again));
    await context.close();
  }
  const spread = values => `min ${Math.min(...values).toFixed(1)}, max ${Math.max(...values).toFixed(1)}`;
  report('first picture', median(loads), 'ms', 300, spread(loads));
  report('cached picture', median(cachedLoads), 'ms', 300, spread(cachedLoads));

  const context = await browser.newContext();
  const page = await openPage(context, site.url('game'));
  await page.waitForFunction(() => Module.stakblok.state.presents > 0);
  await typeKeys(page, ['Space', 'Escape', 'Space'], 300);  // past the greeting and the description: the menu
  await page.waitForTimeout(1000);

  // The renderer processes, as the browser counts their CPU time: the
  // page's and any left from the closed ones, so this is an upper bound.
  const cdp = await browser.newBrowserCDPSession();
  const rendererSeconds = async () => {
    const { processInfo } = await cdp.send('SystemInfo.getProcessInfo');
    const renderers = processInfo.filter(info => info.type === 'renderer');
    return { count: renderers.length, seconds: renderers.reduce((sum, info) => sum + info.cpuTime, 0) };
  };
  const before = await rendererSeconds(), started = Date.now();
  await new Promise(done => setTimeout(done, IdleSeconds * 1000));
  const after = await rendererSeconds();
  const used = after.seconds - before.seconds, wall = (Date.now() - started) / 1000;
  report('menu idle', 100 * used / wall, '%', 1, `${used.toFixed(2)} s of CPU in ${wall.toFixed(1)} s, all ${after.count} renderers`);

  // Down and Up move the menu's bar: each press changes the picture once.
  const latencies = [];
  for (let i = 0; i < KeyPresses; ++i) {
    const shown = await page.evaluate(() => Module.stakblok.state.presents);
    await page.keyboard.press(i % 2 === 0 ? 'ArrowDown' : 'ArrowUp');
    await page.waitForFunction(n => Module.stakblok.state.presents > n, shown);
    await page.waitForTimeout(100);
    latencies.push(await page.evaluate(() => {
      const S = Module.stakblok.state;
      return S.lastPresentAt - S.lastKeyAt;
    }));
  }
  report('key latency', median(latencies), 'ms', 16.7, `max ${Math.max(...latencies).toFixed(1)} ms over ${KeyPresses} presses`);
  await context.close();

  // The same on a phone's screen with its buttons: from the touch (the
  // button's pointerdown) to the picture.
  const phone = await browser.newContext({ viewport: { width: 390, height: 844 }, hasTouch: true, isMobile: true });
  const tapped = await openPage(phone, site.url('game'));
  await tapped.waitForFunction(() => Module.stakblok.state.presents > 0);
  for (const key of [' ', 'Escape', ' ']) {
    await tapped.tap(`#touch button[data-key="${key}"]`);
    await tapped.waitForTimeout(300);
  }
  await tapped.waitForTimeout(1000);
  // How long the browser takes to hand the page the touch, part of the figure.
  await tapped.evaluate(() => {
    window.touchLag = 0;
    window.addEventListener('pointerdown', event => { window.touchLag = performance.now() - event.timeStamp; }, true);
  });
  const taps = [], lags = [];
  for (let i = 0; i < KeyPresses; ++i) {
    const shown = await tapped.evaluate(() => Module.stakblok.state.presents);
    await tapped.tap(`#touch button[data-key="${i % 2 === 0 ? 'ArrowDown' : 'ArrowUp'}"]`);
    await tapped.waitForFunction(n => Module.stakblok.state.presents > n, shown);
    await tapped.waitForTimeout(100);
    taps.push(await tapped.evaluate(() => {
      const S = Module.stakblok.state;
      return S.lastPresentAt - S.lastKeyAt;
    }));
    lags.push(await tapped.evaluate(() => window.touchLag));
  }
  report('tap latency', median(taps), 'ms', 16.7, `max ${Math.max(...taps).toFixed(1)} ms over ${KeyPresses} taps, ` +
         `of which ${median(lags).toFixed(1)} ms (median) before the browser hands the page the touch`);
  await phone.close();
} finally {
  await browser.close();
  site.close();
}
process.exit(missed.length === 0 ? 0 : 1);

// The page at the world server's /play/ on a phone, as a player sees it: in
// portrait, in landscape and turned from one to the other, every part of
// it on the screen with nothing to scroll sideways or zoom, the world's
// answer in full after a game played by taps, and every tap target big
// enough for a finger.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';

import { fullTables, openPage, skipReason, startAll, stopAll, storedScoreFile, waitForKeyWait } from './support.mjs';

const skip = skipReason();

const Portrait = { width: 390, height: 844 };
const Landscape = { width: 844, height: 390 };
// The narrowest and widest phones of the common sizes, each way up.
const Screens = [Portrait, Landscape, { width: 360, height: 740 }, { width: 740, height: 360 },
                 { width: 430, height: 932 }, { width: 932, height: 430 }];
const phone = viewport => ({ viewport, isMobile: true, hasTouch: true, deviceScaleFactor: 3 });
const TapPixels = 44;

const DataKey = { Esc: 'Escape', Down: 'ArrowDown', Space: ' ', Y: 'y' };
const button = key => `#touch button[data-key="${DataKey[key] || key}"]`;
async function tapKeys(page, keys, gap = 60) {
  for (const key of keys.split(' ')) {
    await page.tap(button(key));
    await page.waitForTimeout(gap);
  }
}
// Two frames: what the page changed is laid out (its bar's height too).
const laidOut = page =>
  page.evaluate(() => new Promise(done => requestAnimationFrame(() => requestAnimationFrame(done))));

// What the player could not see or reach in a `width` x `height` screen:
// the parts drawn outside it, a page wider than it, a zoom, text cut.
function offScreen(page, { width, height }) {
  return page.evaluate(([width, height]) => {
    const faults = [];
    const name = element => element.id ? '#' + element.id : element.tagName.toLowerCase() +
      (element.className ? '.' + element.className : '') + ' "' + (element.textContent || '').slice(0, 30) + '"';
    for (const element of document.body.querySelectorAll('*')) {
      // (A closed panel's contents are laid out, but not shown.)
      if (!element.checkVisibility({ opacityProperty: true, visibilityProperty: true })) continue;
      const box = element.getBoundingClientRect();
      if (box.width === 0 || box.height === 0) continue;
      if (box.left < -0.5 || box.top < -0.5 || box.right > width + 0.5 || box.bottom > height + 0.5)
        faults.push(`${name(element)} at ${[box.left, box.top, box.right, box.bottom].map(Math.round)}`);
    }
    const root = document.documentElement;
    if (root.scrollWidth > width || innerWidth > width)
      faults.push(`the page is ${root.scrollWidth} px wide, the window ${innerWidth}`);
    if (root.scrollHeight > height) faults.push(`the page is ${root.scrollHeight} px high`);
    if (visualViewport.scale !== 1) faults.push(`zoomed ${visualViewport.scale}x`);
    const answer = document.getElementById('world-answer');
    if (answer.scrollWidth > answer.clientWidth || answer.scrollHeight > answer.clientHeight)
      faults.push(`the answer line is cut: ${answer.scrollWidth}x${answer.scrollHeight} ` +
                  `in ${answer.clientWidth}x${answer.clientHeight}`);
    return faults;
  }, [width, height]);
}

// The tap targets seen that are smaller than a finger.
function smallTargets(page) {
  return page.evaluate(most => {
    const small = [];
    for (const element of document.querySelectorAll('button, a, summary, input, select')) {
      if (!element.checkVisibility({ opacityProperty: true, visibilityProperty: true }) ||
          getComputedStyle(element).pointerEvents === 'none') continue;
      const box = element.getBoundingClientRect();
      if (box.width < most || box.height < most)
        small.push(`${element.id || element.textContent.trim() || element.tagName}: ${Math.round(box.width)}x${Math.round(box.height)}`);
    }
    return small;
  }, TapPixels);
}

// The recordings' corner over the canvas, or over a touch button: what it
// covers.
const underRecordings = page => page.evaluate(() => {
  const corner = document.querySelector('#keep-panel summary').getBoundingClientRect();
  return ['#screen', '#touch button'].flatMap(selector => [...document.querySelectorAll(selector)]).filter(element => {
    const box = element.getBoundingClientRect();
    return box.left < corner.right && corner.left < box.right && box.top < corner.bottom && corner.top < box.bottom;
  }).map(element => element.id || element.textContent);
});

const scrolled = page => page.evaluate(() => [scrollX, scrollY, document.scrollingElement.scrollLeft,
                                              visualViewport.pageLeft, visualViewport.pageTop]);

describe('the page on a phone', { skip: skip || false, concurrency: true }, () => {
  let world, site, browser;
  before(async () => ({ world, site, browser } = await startAll({ world: true })));
  after(() => stopAll({ world, site, browser }));

  // The page at /play/ in a phone's context of its own, its local tables
  // full so that a game ends without asking for a name.
  async function phonePage(viewport) {
    const context = await browser.newContext(phone(viewport));
    const seeder = await openPage(context, world.url('/'));
    await storedScoreFile(seeder, fullTables(3));
    await seeder.close();
    const page = await openPage(context, world.url('/play/'));
    await page.waitForFunction(() => Module.stakblok.state.worldServer && Module.stakblok.state.presents > 0 &&
                               document.body.classList.contains('touch'));
    await laidOut(page);
    return { context, page };
  }

  test('every part is on the screen, none too small to tap, each way up and turned', async () => {
    for (const screen of Screens) {
      const { context, page } = await phonePage(screen);
      const what = `${screen.width}x${screen.height}`;
      assert.deepEqual(await offScreen(page, screen), [], what);
      assert.deepEqual(await smallTargets(page), [], what);
      assert.deepEqual(await underRecordings(page), [], what);
      await context.close();
    }
    // Opened in portrait and turned, then turned back: as if opened so.
    const { context, page } = await phonePage(Portrait);
    for (const screen of [Landscape, Portrait, Landscape]) {
      await page.setViewportSize(screen);
      await laidOut(page);
      const what = `turned to ${screen.width}x${screen.height}`;
      assert.deepEqual(await offScreen(page, screen), [], what);
      assert.deepEqual(await smallTargets(page), [], what);
      assert.deepEqual(await underRecordings(page), [], what);
    }
    // The tables open beside the game, which goes on.
    assert.equal(await page.getAttribute('#world a', 'target'), '_blank');
    assert.deepEqual(page.problems, []);
    await context.close();
  });

  test('a swipe on the canvas or the bar, or the name field focused, moves nothing', async () => {
    const { context, page } = await phonePage(Portrait);
    // (First: a tap just after a swipe only stops the swipe's glide.)
    await page.tap('#world-name');
    await page.waitForFunction(() => document.activeElement === document.getElementById('world-name'));
    await laidOut(page);
    assert.deepEqual(await scrolled(page), [0, 0, 0, 0, 0], 'the name field focused');
    await page.evaluate(() => document.getElementById('world-name').blur());
    const cdp = await context.newCDPSession(page);
    for (const part of ['#screen', '#world', '#touch-menu']) {
      const box = await page.locator(part).boundingBox();
      const y = box.y + Math.min(box.height / 2, 12);
      await cdp.send('Input.dispatchTouchEvent', { type: 'touchStart', touchPoints: [{ x: 370, y }] });
      for (let x = 340; x >= 20; x -= 40)
        await cdp.send('Input.dispatchTouchEvent', { type: 'touchMove', touchPoints: [{ x, y }] });
      await cdp.send('Input.dispatchTouchEvent', { type: 'touchEnd', touchPoints: [] });
      await laidOut(page);
      assert.deepEqual(await scrolled(page), [0, 0, 0, 0, 0], part);
    }
    await context.close();
  });

  test("the page's Enter ends typing with the phone's keyboard", async () => {
    const { context, page } = await phonePage(Portrait);
    for (const key of ['Enter', 'Esc']) {
      await page.tap('#touch-type');
      await page.waitForFunction(() => document.activeElement.id === 'touch-text');
      await page.tap(button(key));
      await page.waitForFunction(() => document.activeElement.id !== 'touch-text');
    }
    await context.close();
  });

  test('after a world game played by taps its answer is whole, in portrait and turned', async () => {
    const { context, page } = await phonePage(Portrait);
    await page.fill('#world-name', 'Phone');
    await page.evaluate(() => document.getElementById('world-name').blur());
    await tapKeys(page, 'Space 1 Enter Down Down Down Enter Enter');
    await waitForKeyWait(page);
    await tapKeys(page, 'Enter');
    await waitForKeyWait(page);
    await tapKeys(page, 'Space');
    await page.waitForFunction(() => document.getElementById('world-answer').textContent !== '', null,
                               { timeout: 30000 });
    const line = await page.textContent('#world-answer');
    const [, game, structure] = line.match(/^game (\d+) entered the world tables: rank \d+ of structure (\d), \d+(st|nd|rd|th) of all, total \d+$/) || [];
    assert.ok(game, line);
    assert.equal((await world.json(`/api/games/${game}`)).body.structure, Number(structure));
    await laidOut(page);
    for (const screen of [Portrait, Landscape]) {
      await page.setViewportSize(screen);
      await laidOut(page);
      const what = `${screen.width}x${screen.height}`;
      assert.deepEqual(await offScreen(page, screen), [], what);
      // The recordings' list, with the game just played, within reach.
      await page.tap('#keep-panel summary');
      await page.waitForSelector('#keep-recordings a');
      assert.deepEqual(await smallTargets(page), [], what);
      assert.deepEqual(await offScreen(page, screen), [], what + ', the recordings open');
      await page.tap('#keep-panel summary');
      await page.waitForFunction(() => !document.getElementById('keep-panel').open);
    }

    // The end: the button to start again is over the canvas, clear of the
    // touch buttons.
    await tapKeys(page, 'Esc Y Space');
    await page.waitForFunction(() => Module.stakblok.state.ended, null, { timeout: 10000 });
    for (const screen of [Landscape, Portrait]) {
      await page.setViewportSize(screen);
      await laidOut(page);
      const overlaps = await page.evaluate(() => {
        const again = document.getElementById('keep-again').getBoundingClientRect();
        const canvas = document.getElementById('screen').getBoundingClientRect();
        const within = again.left >= canvas.left && again.right <= canvas.right && again.top >= canvas.top &&
                       again.bottom <= canvas.bottom;
        const over = [...document.querySelectorAll('#touch button')].filter(b => {
          const box = b.getBoundingClientRect();
          return box.left < again.right && again.left < box.right && box.top < again.bottom && again.top < box.bottom;
        }).map(b => b.textContent);
        return { within, over };
      });
      assert.deepEqual(overlaps, { within: true, over: [] }, `${screen.width}x${screen.height}`);
    }
    assert.deepEqual(page.problems, []);
    await context.close();
  });
});

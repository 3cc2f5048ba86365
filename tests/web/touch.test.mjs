// The page without a keyboard, in headless Chromium: its touch buttons on a
// phone's screen, the phone's own keyboard for the name, and a gamepad;
// against the desktop program's headless runs of the same keys.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';

import { animationFrames, canvasPicture, connectPad, openPage, padScript, pictureDifference, pressPad, runDesktop,
         setPad, skipReason, startAll, stopAll, storedRecordings, storedScoreFile, waitForPicture } from './support.mjs';

const skip = skipReason();
if (skip) console.log(`# browser tests skipped: ${skip}`);

const Phone = { viewport: { width: 390, height: 844 }, hasTouch: true, isMobile: true };
const PhoneTurned = { viewport: { width: 844, height: 390 }, hasTouch: true, isMobile: true };

// The desktop script's key names, as the buttons' data-key holds them.
const DataKey = { Esc: 'Escape', Up: 'ArrowUp', Down: 'ArrowDown', Left: 'ArrowLeft', Right: 'ArrowRight',
                  Space: ' ', Del: 'Delete', Y: 'y', N: 'n' };
const button = key => `#touch button[data-key="${DataKey[key] || key}"]`;
// Taps the buttons of the keys one by one, giving the game a moment for
// each, as the desktop's script types its next key only when the game asks.
async function tapKeys(page, keys, gap = 60) {
  for (const key of keys.split(' ').filter(Boolean)) {
    await page.tap(button(key));
    await page.waitForTimeout(gap);
  }
}

// A finger on the button of `key` for `milliseconds`, then lifted, or slid
// off it onto the canvas (and lifted only after `afterwards`).
async function holdButton(page, cdp, key, milliseconds, { slideOff = false, afterwards = 0 } = {}) {
  const box = await page.locator(button(key)).boundingBox();
  const at = { x: box.x + box.width / 2, y: box.y + box.height / 2, id: 1 };
  await cdp.send('Input.dispatchTouchEvent', { type: 'touchStart', touchPoints: [at] });
  await page.waitForTimeout(milliseconds);
  if (slideOff) {
    const canvas = await page.locator('#screen').boundingBox();
    await cdp.send('Input.dispatchTouchEvent',
                   { type: 'touchMove', touchPoints: [{ x: canvas.x + 10, y: canvas.y + 10, id: 1 }] });
    await page.waitForTimeout(afterwards);
  }
  await cdp.send('Input.dispatchTouchEvent', { type: 'touchEnd', touchPoints: [] });
}

// The canvas shows `expected` still after `milliseconds`: nothing repeats.
async function staysAt(page, expected, what, milliseconds) {
  await page.waitForTimeout(milliseconds);
  assert.equal(pictureDifference(await canvasPicture(page), expected), null, what);
}

// A whole game, as page.test.mjs plays it with keys: every piece shape 44,
// the first structure, Fastest, no key in play; then the name "Web".
const ToTheGame = 'Space Esc Space 1 Enter Down Down Down Enter Enter';
const GameScript = `${ToTheGame}\nwait 60 shot game-over.png\nEnter shot final-score.png\nSpace shot entry.png\n` +
                   '"Web" Enter shot menu.png\n';
// The first start's greeting and description, then the high scores.
const ToTheScores = 'Space Esc Space 3';

const boxesOf = page => page.evaluate(() => {
  const box = element => {
    const r = element.getBoundingClientRect();
    return { left: r.left, top: r.top, right: r.right, bottom: r.bottom };
  };
  return { canvas: box(document.getElementById('screen')),
           play: [...document.querySelectorAll('#touch-play button')].map(box),
           menu: [...document.querySelectorAll('#touch-menu button')].map(box),
           shown: getComputedStyle(document.getElementById('touch')).display !== 'none' };
});

describe('the page without a keyboard', { skip: skip || false, concurrency: true }, () => {
  let site, browser;
  before(async () => ({ site, browser } = await startAll()));
  after(() => stopAll({ site, browser }));

  test('a whole game played with taps, the name typed as a phone types it, equals the desktop', async () => {
    const desktop = runDesktop(GameScript, { args: ['44'] });
    assert.equal(desktop.status, 0, desktop.stderr);
    const context = await browser.newContext(Phone);
    const page = await openPage(context, site.url('game', '?44'));
    await tapKeys(page, ToTheGame);
    await waitForPicture(page, desktop.picture('game-over.png'), 'game-over');
    await tapKeys(page, 'Enter');
    await waitForPicture(page, desktop.picture('final-score.png'), 'final-score');
    await tapKeys(page, 'Space');
    await waitForPicture(page, desktop.picture('entry.png'), 'entry');

    // The phone's keyboard, as Chromium hands on a soft keyboard's typing:
    // a word composed and corrected ("Wx" to "We"), committed; a Backspace
    // with no key to it (deleting from a field that looks empty); "eb" put
    // in at once; Enter, which closes the keyboard.
    await page.tap('#touch-type');
    assert.equal(await page.evaluate(() => document.activeElement.id), 'touch-text');
    const cdp = await context.newCDPSession(page);
    for (const text of ['W', 'Wx', 'We'])
      await cdp.send('Input.imeSetComposition', { text, selectionStart: text.length, selectionEnd: text.length });
    await cdp.send('Input.insertText', { text: 'We' });
    await cdp.send('Input.dispatchKeyEvent', { type: 'rawKeyDown', windowsVirtualKeyCode: 8, key: 'Unidentified' });
    await cdp.send('Input.dispatchKeyEvent', { type: 'keyUp', windowsVirtualKeyCode: 8, key: 'Unidentified' });
    await page.keyboard.insertText('eb');
    await page.keyboard.press('Enter');
    await waitForPicture(page, desktop.picture('menu.png'), 'menu');
    assert.equal(await page.evaluate(() => document.activeElement.id), '', 'Enter closed the keyboard');
    // What the phone typed never hid the buttons.
    assert.equal((await boxesOf(page)).shown, true);
    assert.deepEqual(await storedScoreFile(page), desktop.scoreFile());
    assert.deepEqual(page.problems, []);
    await context.close();
  });

  test('a held button repeats with the typematic, as a held key does; lifted or slid off, it stops', async () => {
    const desktop = runDesktop(`${ToTheScores} shot page-1.png\nDown shot page-2.png\n` +
                               'Down Down Down Down Down shot page-7.png\nUp shot page-6.png\n' +
                               'Up Up Up Up Up shot page-1b.png\n');
    const context = await browser.newContext(Phone);
    const page = await openPage(context, site.url('game'));
    const cdp = await context.newCDPSession(page);
    await tapKeys(page, ToTheScores);
    await waitForPicture(page, desktop.picture('page-1.png'), 'page 1');
    // Shorter than the typematic's delay: one page on, and no more.
    await holdButton(page, cdp, 'Down', 250);
    await waitForPicture(page, desktop.picture('page-2.png'), 'page 2');
    await staysAt(page, desktop.picture('page-2.png'), 'page 2 after the button was lifted', 800);
    // Long enough for the five pages more to the last.
    await holdButton(page, cdp, 'Down', 1500);
    await waitForPicture(page, desktop.picture('page-7.png'), 'page 7');
    // Slid off to the canvas, the finger still down: one page back only.
    await holdButton(page, cdp, 'Up', 250, { slideOff: true, afterwards: 900 });
    await staysAt(page, desktop.picture('page-6.png'), 'page 6 after the finger slid off', 0);
    // The keyboard's key alike.
    await page.keyboard.down('ArrowUp');
    await page.waitForTimeout(1500);
    await page.keyboard.up('ArrowUp');
    await waitForPicture(page, desktop.picture('page-1b.png'), 'page 1 again');
    assert.deepEqual(page.problems, []);
    await context.close();
  });

  test('portrait: the canvas across the top, the buttons below; landscape: on both sides; nothing off screen', async () => {
    for (const options of [Phone, PhoneTurned]) {
      const { width, height } = options.viewport;
      const context = await browser.newContext(options);
      const page = await openPage(context, site.url('game'));
      await page.waitForFunction(() => Module.stakblok.state.presents > 0);
      const { canvas, play, menu, shown } = await boxesOf(page);
      const all = [...play, ...menu];
      assert.equal(shown, true);
      assert.equal(all.length, 20);
      // 4:3, as large as the buttons leave room for.
      assert.ok(Math.abs((canvas.right - canvas.left) * 3 - (canvas.bottom - canvas.top) * 4) < 4, JSON.stringify(canvas));
      for (const box of all) {
        assert.ok(box.left >= 0 && box.top >= 0 && box.right <= width && box.bottom <= height, JSON.stringify(box));
        // Thumb-sized.
        assert.ok(box.right - box.left >= 40 && box.bottom - box.top >= 40, JSON.stringify(box));
      }
      for (let i = 0; i < all.length; ++i)
        for (let j = i + 1; j < all.length; ++j)
          assert.ok(all[i].right <= all[j].left || all[j].right <= all[i].left ||
                    all[i].bottom <= all[j].top || all[j].bottom <= all[i].top, `buttons ${i} and ${j} overlap`);
      if (height > width) {
        assert.deepEqual([canvas.left, canvas.top, canvas.right], [0, 0, width]);
        for (const box of all) assert.ok(box.top >= canvas.bottom, JSON.stringify(box));
        // Play's buttons at the bottom, under the thumbs.
        for (const box of play) assert.ok(box.top >= height / 2, JSON.stringify(box));
      } else {
        assert.ok(canvas.top >= 0 && canvas.bottom <= height, JSON.stringify(canvas));
        assert.ok(canvas.right - canvas.left >= width / 2, 'the canvas keeps most of the width');
        for (const box of play) assert.ok(box.right <= canvas.left, JSON.stringify(box));
        for (const box of menu) assert.ok(box.left >= canvas.right, JSON.stringify(box));
      }
      await context.close();
    }
  });

  test('the buttons hide while a keyboard is used and come back at a touch; a desktop never shows them untouched', async () => {
    const context = await browser.newContext(Phone);
    const page = await openPage(context, site.url('game'));
    await page.waitForFunction(() => Module.stakblok.state.presents > 0);
    const touchLayout = await boxesOf(page);
    assert.equal(touchLayout.shown, true);
    await page.keyboard.press('Space');
    const keyboardLayout = await boxesOf(page);
    assert.equal(keyboardLayout.shown, false);
    assert.equal(await page.isVisible(button('Enter')), false);
    // The canvas as on any page without them: the largest 4:3 box, centred.
    assert.deepEqual(keyboardLayout.canvas, { left: 0, top: (844 - 292.5) / 2, right: 390, bottom: (844 + 292.5) / 2 });
    await page.touchscreen.tap(195, 100);
    assert.deepEqual(await boxesOf(page), touchLayout);
    await context.close();

    const desktopContext = await browser.newContext();
    const desktopPage = await openPage(desktopContext, site.url('game'));
    await desktopPage.waitForFunction(() => Module.stakblok.state.presents > 0);
    assert.equal((await boxesOf(desktopPage)).shown, false);
    await desktopPage.mouse.click(100, 100);
    assert.equal((await boxesOf(desktopPage)).shown, false, 'a mouse is no touch');
    await desktopContext.close();
  });

  test('a gamepad drives the menu, the high scores and a replay\'s pace; it is polled only while connected', async () => {
    const context = await browser.newContext();
    await context.addInitScript(padScript);
    const page = await openPage(context, site.url('game', '?44'));
    const polls = () => page.evaluate(() => window.padPolls);
    await page.waitForFunction(() => Module.stakblok.state.presents > 0);
    // Unconnected: looked for once at the start, then never.
    const unconnected = await polls();
    await animationFrames(page, 10);
    assert.equal(await polls(), unconnected);
    assert.ok(unconnected <= 1);
    await connectPad(page);

    // Start is Enter (the greeting), Back Escape, the d-pad and the stick
    // the arrows, A Up and B Down; a held stick repeats.
    const desktop = runDesktop('Enter shot description.png\nEsc Enter shot menu-1.png\nDown shot menu-2.png\n' +
                               'Down shot menu-3.png\nUp shot menu-2b.png\nDown shot menu-3b.png\n' +
                               'Up Up shot menu-1b.png\nDown Down Enter shot scores.png\nEsc shot menu-3c.png\n');
    const steps = [
      [() => pressPad(page, 9), 'description'],
      [async () => { await pressPad(page, 8); await pressPad(page, 9); }, 'menu-1'],
      [() => pressPad(page, 13), 'menu-2'],
      [() => pressPad(page, null, 1, 0.9), 'menu-3'],
      [() => pressPad(page, 0), 'menu-2b'],
      [() => pressPad(page, 1), 'menu-3b'],
      // Held until the second entry up is reached, which takes a repeat;
      // the first entry stops the rest.
      [() => pressPad(page, null, 1, -1, () => waitForPicture(page, desktop.picture('menu-1b.png'), 'menu-1b held')),
       'menu-1b'],
      // The d-pad's Up on the way (Down, Up) is the arrow too.
      [async () => { for (const b of [13, 12, 13, 13, 9]) await pressPad(page, b); }, 'scores'],
      [() => pressPad(page, 8), 'menu-3c'],
    ];
    for (const [act, shot] of steps) {
      await act();
      await waitForPicture(page, desktop.picture(`${shot}.png`), shot);
    }
    assert.ok(await polls() > unconnected + 10, 'polled every frame while connected');

    // A replay's pace: Right doubles it, Left halves it.
    const recorded = runDesktop(`${ToTheGame}\nwait 60\nEnter Space "Web" Enter\n`, { args: ['--record', 'game.sbr', '44'] });
    await storedRecordings(page, { 'game.sbr': recorded.file('game.sbr') });
    const replay = await openPage(context, site.url('game', '?replay=game.sbr'));
    await replay.waitForFunction(() => Module.stakblok.state.presents > 0);
    await connectPad(replay);
    const pace = async (button, axis, value, expected) => {
      await pressPad(replay, button, axis, value);
      await replay.waitForFunction(title => document.title === title, `StakBlok - game.sbr - ${expected}`,
                                   { timeout: 30000 });
    };
    await pace(15, null, 1, '2x');
    await pace(14, null, 1, '1x');
    await pace(null, 0, 1, '2x');
    await pace(null, 0, -1, '1x');

    // Gone: polled once more at most, then no longer.
    await connectPad(page, false);
    await page.waitForFunction(() => !Module.stakblok.state.padPolling);
    const gone = await polls();
    await animationFrames(page, 10);
    assert.equal(await polls(), gone);
    assert.deepEqual([...page.problems, ...replay.problems], []);
    await context.close();
  });
});

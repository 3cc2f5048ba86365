// The web page in headless Chromium, against the desktop program's headless
// runs of the same keys: the same pictures, tones and score file bytes.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';

import { writeFileSync } from 'node:fs';
import { join } from 'node:path';

import { canvasPicture, collectGarbage, openPage, pageState, pictureDifference, runDesktop, runProgram, skipReason,
         startAll, stopAll, storedRecordings, storedScoreFile, typeKeys, waitForPicture } from './support.mjs';

const skip = skipReason();
if (skip) console.log(`# browser tests skipped: ${skip}`);

// The desktop script's key names, as the browser's keyboard knows them.
const BrowserKey = { Esc: 'Escape', Up: 'ArrowUp', Down: 'ArrowDown', Left: 'ArrowLeft', Right: 'ArrowRight' };
function browserKeys(keys) {
  return keys.split(' ').filter(Boolean).flatMap(key =>
    key.startsWith('"') ? [...key.slice(1, -1)] : [BrowserKey[key] || key]);
}

// Steps of [keys, name of the picture then shown (or null)]: the desktop
// types them in one script with a screenshot at each name, the page is sent
// them and must show each picture in turn.
function desktopScript(steps, extra = '') {
  return steps.map(([keys, shot]) => keys + (shot ? ` shot ${shot}.png` : '')).join('\n') + '\n' + extra;
}
// Where tones play (F2), the page is left alone while they do, its garbage
// from the test's looks at the canvas collected before.
async function playSteps(page, steps, desktop) {
  for (const [keys, shot] of steps) {
    const tones = keys.includes('F2');
    if (tones) await collectGarbage(page);
    await typeKeys(page, browserKeys(keys));
    if (shot) await waitForPicture(page, desktop.picture(`${shot}.png`), shot, { settle: tones ? 300 : 0 });
  }
}

// The second and later F2 of a pair close the sound box as an ordinary key.
const SoundSteps = [
  ['F2', 'sound-on'],
  ['F2', 'menu-after-on'],
  ['F2', 'sound-off'],
  ['F2', 'menu-after-off'],
];
const ScreenSteps = [
  ['Space', 'description'],     // the first start greets, then shows the description
  ['Esc Space', 'menu'],
  ...SoundSteps,
  ['Esc', 'quit-box'],
  ['N F1 Enter', 'description-page-2'],
  ['Esc', 'menu-again'],
  ['Esc Y', null],
];
// A sweep's tones start one right after the other unless the machine holds
// the page up for longer than a tone (5.5 ms) between them; on a busy
// machine the two sweeps are played again, up to this many times in all.
const SoundTries = 4;

// A whole game: every piece shape 44, the first structure, Fastest, no
// random squares, no key in play; then the name "Web".
const GameQuery = '?44';
const ToTheGame = {
  first: 'Space Esc Space 1 Enter Down Down Down Enter Enter',  // past the greeting and the description
  later: 'Space 1 Enter Down Down Down Enter Enter',            // from the welcome screen
};
const GameSteps = [
  [ToTheGame.first, 'game-over'],
  ['Enter', 'final-score'],
  ['Space', 'entry'],
  ['"Web" Enter', 'menu'],
];
function gameScript(start = 'first', name = 'Web') {
  return desktopScript([[ToTheGame[start], null], ['wait 60', 'game-over'], ...GameSteps.slice(1)])
      .replace('"Web"', `"${name}"`);
}

function startCount(bytes) {
  return bytes[70 * 28 + 24] | (bytes[70 * 28 + 25] << 8);
}
// The recording (one game) with another shape hash, still intact: its
// block's hash made anew (FNV-1a).
function withOtherShapes(bytes) {
  const out = Uint8Array.from(bytes);
  const view = new DataView(out.buffer);
  const length = view.getUint32(6, true);
  const block = out.subarray(10, 10 + length);
  block[1 + block[0]] ^= 1;  // past the program version: the shape hash's lowest bit
  let hash = 2166136261;
  for (const byte of block) hash = Math.imul(hash ^ byte, 16777619) >>> 0;
  view.setUint32(10 + length, hash, true);
  return out;
}
// The score of record n (1 the first entry of the overall table).
function recordScore(bytes, n) {
  return new DataView(bytes.buffer, bytes.byteOffset + (n - 1) * 28 + 24, 4).getInt32(0, true);
}

describe('the web page', { skip: skip || false, concurrency: true }, () => {
  let site, browser;
  before(async () => ({ site, browser } = await startAll()));
  after(() => stopAll({ site, browser }));

  test('menu, sound boxes, quit box and description equal the desktop; F2 tones; the end', async () => {
    const desktop = runDesktop(desktopScript(ScreenSteps));
    assert.equal(desktop.status, 0, desktop.stderr);
    const context = await browser.newContext();
    const page = await openPage(context, site.url('game'));
    const tonesSoFar = async () => (await pageState(page)).tones.length;
    await playSteps(page, ScreenSteps.slice(0, 2), desktop);

    // The two sweeps: the same frequencies and lengths as the desktop's, and
    // within a sweep the same starts, one right after the other.
    const parse = line => line.split(' ').map(Number);
    const desk = desktop.tones.map(parse);
    let late = [];
    for (let tries = 0; tries < SoundTries; ++tries) {
      const first = await tonesSoFar();
      await playSteps(page, SoundSteps, desktop);
      const state = await pageState(page);
      const tones = state.tones.slice(first).map(parse);
      assert.deepEqual(tones.map(([, f, t]) => [f, t]), desk.map(([, f, t]) => [f, t]));
      // On the audio clock: every tone, each at the end of the one before.
      const scheduled = state.scheduled.slice(first);
      assert.equal(scheduled.length, 20);
      late = [];
      for (let i = 1; i < desk.length; ++i) {
        if (i === 10) continue;  // between the sweeps: the player's pace
        if (Math.abs(tones[i][0] - tones[i - 1][0] - (desk[i][0] - desk[i - 1][0])) >= 2e-6) late.push(i);
        const [at, , seconds] = scheduled[i - 1];
        if (!late.includes(i)) assert.ok(Math.abs(scheduled[i][0] - (at + seconds)) < 1e-9, `tone ${i} on the audio clock`);
      }
      if (late.length === 0) break;
      console.log(`# try ${tries + 1} of the sweeps: tones ${late.join(', ')} late: ${state.tones.slice(first).join(', ')}`);
    }
    assert.deepEqual(late, [], 'in every try some tone came late');
    await playSteps(page, ScreenSteps.slice(2 + SoundSteps.length), desktop);

    // The quit: a key ends the picture's decay; the last picture stays and
    // the page says how to start again.
    await typeKeys(page, ['Space']);
    await page.waitForFunction(() => Module.stakblok.state.ended, null, { timeout: 5000 });
    const last = await canvasPicture(page);
    await page.waitForTimeout(300);
    assert.equal(pictureDifference(await canvasPicture(page), last), null);
    assert.ok(last.some(value => value !== 0));
    assert.equal(await page.isVisible('#screen'), true);
    const state = await pageState(page);
    assert.match(state.notice, /ended.*Reload/);

    assert.deepEqual(page.problems, []);
    await context.close();
  });

  test('a whole game ends as on the desktop, with the same score file; a reload keeps it', async () => {
    const desktop = runDesktop(gameScript(), { args: ['44'] });
    assert.equal(desktop.status, 0, desktop.stderr);
    const context = await browser.newContext();
    const page = await openPage(context, site.url('game', GameQuery));
    await playSteps(page, GameSteps, { picture: name => desktop.picture(name) });
    assert.deepEqual(await storedScoreFile(page), desktop.scoreFile());

    // The second start, counted; the tables as the game shows them.
    const again = desktopScript([['Space 3', 'high-scores']]);
    const desktopAgain = runDesktop(again, { dir: desktop.dir, args: ['44'] });
    await page.reload();
    await playSteps(page, [['Space 3', 'high-scores']], desktopAgain);
    const stored = await storedScoreFile(page);
    assert.equal(startCount(stored), 3);
    assert.deepEqual(stored, desktopAgain.scoreFile());
    assert.deepEqual(page.problems, []);
    await context.close();
  });

  test('two tabs finishing together keep both entries', async () => {
    const context = await browser.newContext();
    const url = site.url('game', GameQuery);
    // The first tab counts the first start and greets; the second, opened
    // once it has, starts as on any later day, at the welcome screen.
    const first = await openPage(context, url);
    await first.waitForFunction(() => Module.stakblok.state.presents > 0);
    const tabs = [first, await openPage(context, url)];
    const desktop = runDesktop(gameScript(), { args: ['44'] });
    // Both play to the name entry, then type and confirm their names at once.
    await Promise.all(tabs.map((tab, i) =>
      playSteps(tab, [[ToTheGame[i === 0 ? 'first' : 'later'], 'game-over'], ...GameSteps.slice(1, 3)], desktop)));
    await Promise.all(tabs.map((tab, i) => typeKeys(tab, [...(i === 0 ? 'One' : 'Two'), 'Enter'], 0)));
    await Promise.all(tabs.map(tab => waitForPicture(tab, desktop.picture('menu.png'), 'menu')));

    // Either order is the desktop's, playing one game after the other.
    const orders = ['One', 'Two'].map(first => {
      const second = first === 'One' ? 'Two' : 'One';
      const run = runDesktop(gameScript('first', first), { args: ['44'] });
      runDesktop(gameScript('later', second), { dir: run.dir, args: ['44'] });
      return run.scoreFile();
    });
    const stored = await storedScoreFile(tabs[0]);
    assert.equal(startCount(stored), 3);
    assert.ok(orders.some(order => Buffer.from(order).equals(Buffer.from(stored))),
              'the stored file is that of the two games played one after the other');
    // Both games recorded, also when they began in the same second.
    assert.equal(Object.keys(await storedRecordings(tabs[0])).length, 2);
    await context.close();
  });

  test('storage refused by the browser: the game plays on and says so', async () => {
    const steps = ScreenSteps.slice(0, 2);
    const desktop = runDesktop(desktopScript(steps));
    const context = await browser.newContext();
    await context.addInitScript(() => {
      indexedDB.open = () => { throw new DOMException('storage refused', 'SecurityError'); };
    });
    const page = await openPage(context, site.url('game'));
    await playSteps(page, steps, desktop);
    assert.match((await pageState(page)).notice, /does not store the scores \(storage refused\)/);
    assert.deepEqual(page.problems, []);
    await context.close();
  });

  test('storage failing mid-game: the game plays on, says so once, and the tab keeps its tables', async () => {
    // The page starts with the tables of an earlier game, "Web", read while
    // the storage works; "Two" finishes the next game once it has failed,
    // and the tab's tables show both.
    const earlier = runDesktop(gameScript(), { args: ['44'] });
    const earlierScores = earlier.scoreFile();
    const desktop = runDesktop(gameScript('later', 'Two') + '3 shot tables.png\n', { dir: earlier.dir, args: ['44'] });
    assert.equal(desktop.status, 0, desktop.stderr);
    const context = await browser.newContext();
    // Stored from a page that never gets to the score file.
    const seeder = await openPage(context, site.url('nofont'));
    await storedScoreFile(seeder, earlierScores);
    await seeder.close();

    const page = await openPage(context, site.url('game', GameQuery));
    const logged = [];
    page.on('console', message => logged.push(message.text()));
    await playSteps(page, [[ToTheGame.later, 'game-over']], desktop);
    // From the game over on, IndexedDB refuses every read and every store.
    await page.evaluate(() => {
      const files = IDBObjectStore.prototype;
      window.keptStore = ['get', 'getKey', 'getAllKeys', 'put', 'delete'].map(name => [name, files[name]]);
      for (const [name] of window.keptStore)
        files[name] = () => { throw new DOMException('the disk is full', 'QuotaExceededError'); };
    });
    const steps = GameSteps.slice(1).map(([keys, shot]) => [keys.replace('"Web"', '"Two"'), shot]);
    await playSteps(page, [...steps, ['3', 'tables']], desktop);
    const notice = (await pageState(page)).notice;
    assert.match(notice, /does not store the scores \(the disk is full\)/);
    // Said once, and by the page alone: the game's writes went through.
    assert.equal(notice.match(/does not store/g).length, 1, notice);
    assert.doesNotMatch(notice, /cannot/);

    // Nothing of the game reached the storage, and nothing claims it did.
    await page.evaluate(() => window.keptStore.forEach(([name, kept]) => { IDBObjectStore.prototype[name] = kept; }));
    assert.notDeepEqual(await storedScoreFile(page), desktop.scoreFile());
    assert.deepEqual(await storedRecordings(page), {});
    assert.deepEqual(logged.filter(line => line.includes('recorded')), []);
    assert.deepEqual(page.problems, []);
    await context.close();
  });

  test('a missing font is told on the page, as on the terminal, and waits for a key', async () => {
    const desktop = runDesktop('', { drop: ['STAKBLOK.FNT'] });
    assert.equal(desktop.status, 1);
    const context = await browser.newContext();
    const page = await openPage(context, site.url('nofont'));
    await page.waitForFunction(text => document.getElementById('console').textContent.startsWith(text),
                               desktop.stdout, { timeout: 5000 });
    await page.waitForTimeout(300);
    let state = await pageState(page);
    assert.equal(state.console, desktop.stdout);
    assert.equal(state.ended, false);
    await page.keyboard.press('Space');
    await page.waitForFunction(() => Module.stakblok.state.ended, null, { timeout: 5000 });
    state = await pageState(page);
    assert.ok(state.console.startsWith(desktop.stdout));
    assert.match(state.console.slice(desktop.stdout.length), /ended.*Reload/);
    assert.equal(await page.isVisible('#screen'), false);
    await context.close();
  });

  test('a query that is no proper escape is taken as it stands: the program starts all the same', async () => {
    const desktop = runDesktop('', { drop: ['STAKBLOK.FNT'] });
    const context = await browser.newContext();
    const page = await openPage(context, site.url('nofont', '?%E0%A4%A'));
    await page.waitForFunction(text => document.getElementById('console').textContent.startsWith(text),
                               desktop.stdout, { timeout: 5000 });
    assert.deepEqual(page.problems, []);
    await context.close();
  });

  test('every game is kept as a recording that verifies on the desktop and plays back alike, writing nothing', async () => {
    // Ten older recordings of games that entered no table (ended at the
    // start of play): with the page's game, the oldest is one too many.
    const quitter = runDesktop(`${ToTheGame.first} wait 1\n`, { args: ['--record', 'quit.sbr', '44'] });
    assert.equal(quitter.status, 0, quitter.stderr);
    const older = {};
    for (let i = 0; i < 10; ++i) older[`20000101-00000${i}-s1-0.sbr`] = quitter.file('quit.sbr');

    const desktop = runDesktop(gameScript(), { args: ['44'] });
    const context = await browser.newContext();
    const page = await openPage(context, site.url('game', GameQuery));
    await page.waitForFunction(() => Module.stakblok.state.presents > 0);
    await storedRecordings(page, older);
    await playSteps(page, GameSteps, desktop);

    // Stored by the time the menu is back: the page's game, and the last 9
    // of the older ones.
    const stored = await storedRecordings(page);
    const names = Object.keys(stored).sort();
    assert.deepEqual(names.slice(0, 9), Object.keys(older).sort().slice(1));
    assert.equal(names.length, 10);
    const name = names[9];
    const scoreFile = await storedScoreFile(page);
    const total = recordScore(scoreFile, 1);
    assert.ok(total > 0);
    const [, structure] = name.match(new RegExp(`^\\d{8}-\\d{6}-s(\\d)-${total}\\.sbr$`)) || [];
    assert.ok(structure, name);

    writeFileSync(join(desktop.dir, 'page.sbr'), stored[name]);
    const verified = runProgram(['--verify', 'page.sbr', '--screenshot', 'end.png'], desktop.dir);
    assert.equal(verified.status, 0, verified.stdout + verified.stderr);
    // Every piece was shape 44 (the page's query), and the verdict says so.
    const verdict = `structure ${structure}, speed Fastest, random squares 0, forced shape 44, total ${total}: verified`;
    assert.equal(verified.stdout, `page.sbr: ${verdict}\n`);

    // Played back at its pace (the game took seconds), then at 8 times it;
    // the keys steer the playback and never reach the game.
    const replay = await openPage(context, site.url('game', `?replay=${name}`));
    await replay.waitForFunction(() => Module.stakblok.state.presents > 0, null, { timeout: 10000 });
    await replay.waitForTimeout(1000);
    assert.equal((await pageState(replay)).ended, false, 'played back faster than it was played');
    assert.equal(await replay.title(), `StakBlok - ${name} - 1x`);
    await typeKeys(replay, ['ArrowRight', 'ArrowRight', 'ArrowRight']);
    await replay.waitForFunction(() => Module.stakblok.state.ended, null, { timeout: 60000 });
    assert.equal(pictureDifference(await canvasPicture(replay), verified.picture('end.png')), null);
    assert.match((await pageState(replay)).notice, new RegExp(`^${name.replace('.', '\\.')}: ${verdict}\n`));
    assert.deepEqual(await storedScoreFile(replay), scoreFile);
    assert.deepEqual(await storedRecordings(replay), stored);
    assert.deepEqual([...page.problems, ...replay.problems], []);
    await context.close();
  });

  test('a recording that is not stored, is no recording or has other shapes is refused in the desktop\'s line', async () => {
    const desktop = runDesktop(`${ToTheGame.first} wait 1\n`, { args: ['--record', 'quit.sbr'] });
    const files = { 'bad.sbr': Buffer.from('not a recording'), 'other.sbr': withOtherShapes(desktop.file('quit.sbr')) };
    for (const [name, bytes] of Object.entries(files)) writeFileSync(join(desktop.dir, name), bytes);
    const context = await browser.newContext();
    const page = await openPage(context, site.url('game'));
    await page.waitForFunction(() => Module.stakblok.state.presents > 0);
    await storedRecordings(page, files);
    for (const name of ['missing.sbr', ...Object.keys(files)]) {
      const refused = runProgram(['--verify', name], desktop.dir);
      assert.equal(refused.status, 2, name);
      assert.match(refused.stderr, /^stakblok: [^\n]+\n$/);
      const replay = await openPage(context, site.url('game', `?replay=${name}`));
      await replay.waitForFunction(() => Module.stakblok.state.ended, null, { timeout: 10000 });
      assert.equal((await pageState(replay)).console, refused.stderr, name);
      assert.equal(await replay.isVisible('#screen'), false);
      await replay.close();
    }
    await context.close();
  });
});

// What the page keeps: a game cut off by a closing tab, the list of the
// stored recordings, a recording file opened on the page, the score file
// downloaded and loaded back, the page without Web Locks, and the end.
import assert from 'node:assert/strict';
import { readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';

import { openPage, pageState, runDesktop, runProgram, skipReason, startAll, startWorldServer, stopAll,
         storedRecordings, storedScoreFile, typeKeys, waitForPictures } from './support.mjs';

const skip = skipReason();
if (skip) console.log(`# browser tests skipped: ${skip}`);

// Into a game of the first structure at Fastest, every piece shape 44
// (the page's query), from the first start's greeting.
const GameQuery = '?44';
const ToTheGame = ['Space', 'Escape', 'Space', '1', 'Enter', 'ArrowDown', 'ArrowDown', 'ArrowDown', 'Enter', 'Enter'];
// The quit question's Y, and a key that ends the last picture's decay.
const ToTheQuit = ['Space', 'Escape', 'Space', 'Escape', 'Y', 'Space'];
const RecordingName = /^\d{8}-\d{6}-s(\d)-(\d+)\.sbr$/;

// Closes the tab as a person does, which the page sees as its pagehide.
async function closeTab(tab) {
  const closed = new Promise(done => tab.once('close', done));
  await tab.close({ runBeforeUnload: true });
  await closed;
}

// The copies of games in play that the site holds, by key.
async function keptCopies(page) {
  return page.evaluate(() => new Promise((done, fail) => {
    const request = indexedDB.open('stakblok', 1);
    request.onerror = () => fail(request.error);
    request.onsuccess = () => {
      const files = request.result.transaction('files').objectStore('files');
      const all = files.getAll(IDBKeyRange.bound('keep/', 'keep0', false, true));
      const keys = files.getAllKeys(IDBKeyRange.bound('keep/', 'keep0', false, true));
      keys.onsuccess = () => {
        request.result.close();
        done(Object.fromEntries(keys.result.map((key, i) => [key, Array.from(new Uint8Array(all.result[i]))])));
      };
      keys.onerror = () => fail(keys.error);
    };
  }));
}

// The recordings list as the page shows it, once made: each row's name,
// cells and links.
async function listed(page) {
  await page.waitForFunction(() => Module.stakblok.state.listed);
  await page.evaluate(() => Module.stakblok.state.listed);
  return page.$$eval('#keep-recordings tbody tr', rows => rows.map(row => ({
    name: row.dataset.recording,
    cells: [...row.cells].slice(0, 4).map(cell => cell.textContent),
    watch: row.querySelector('a:not([download])').getAttribute('href'),
    download: row.querySelector('a[download]').getAttribute('download'),
  })));
}

async function download(page, selector) {
  await page.evaluate(() => { document.getElementById('keep-panel').open = true; });
  const [file] = await Promise.all([page.waitForEvent('download'), page.click(selector)]);
  return new Uint8Array(readFileSync(await file.path()));
}

// Tells the page it is hidden, or shown again, as switching tabs does.
async function setHidden(page, hidden) {
  await page.evaluate(hidden => {
    Object.defineProperty(document, 'visibilityState', { value: hidden ? 'hidden' : 'visible', configurable: true });
    document.dispatchEvent(new Event('visibilitychange'));
  }, hidden);
}

// One test at a time: the sound test of page.test.mjs runs beside these, and
// its tones come late on a machine that is kept too busy.
describe('what the page keeps', { skip: skip || false, concurrency: false }, () => {
  let site, browser;
  before(async () => ({ site, browser } = await startAll()));
  after(() => stopAll({ site, browser }));

  test('a game cut off by the tab closing is kept, listed, and verifies on the desktop', async () => {
    const context = await browser.newContext({ acceptDownloads: true });
    const tab = await openPage(context, site.url('game', GameQuery));
    await tab.waitForFunction(() => Module.stakblok.state.presents > 0);
    await typeKeys(tab, ToTheGame);
    await waitForPictures(tab, 20);

    // Hidden, the tab keeps a copy of its game, which is a whole recording
    // of the game so far; another tab leaves it alone while this one lives.
    await setHidden(tab, true);
    await tab.waitForFunction(async () => {
      const keys = await new Promise(done => {
        const request = indexedDB.open('stakblok', 1);
        request.onsuccess = () => {
          const all = request.result.transaction('files').objectStore('files').getAllKeys();
          all.onsuccess = () => { request.result.close(); done(all.result); };
        };
      });
      return keys.some(key => key.startsWith('keep/'));
    });
    const copies = Object.entries(await keptCopies(tab));
    assert.equal(copies.length, 1);
    const desktop = runDesktop('Space Esc Space Esc Y\n');  // a folder with the data files
    writeFileSync(join(desktop.dir, 'copy.sbr'), Uint8Array.from(copies[0][1]));
    const copyVerified = runProgram(['--verify', 'copy.sbr'], desktop.dir);
    assert.equal(copyVerified.status, 0, copyVerified.stdout + copyVerified.stderr);
    const other = await openPage(context, site.url('game'));
    assert.deepEqual(await listed(other), []);
    await other.close();
    await setHidden(tab, false);
    await tab.waitForTimeout(500);

    // Closed in the middle of the game: the next visit keeps its copy as a
    // recording, listed, and the downloaded file verifies.
    await closeTab(tab);
    const page = await openPage(context, site.url('game'));
    const rows = await listed(page);
    assert.equal(rows.length, 1);
    const [row] = rows;
    const [, structure, total] = row.name.match(RecordingName) || [];
    assert.ok(total, row.name);
    assert.deepEqual(row.cells.slice(1), [structure, 'Fastest', total]);
    assert.match(row.cells[0], /^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d$/);
    assert.deepEqual(await keptCopies(page), {});
    const bytes = await download(page, `#keep-recordings tr[data-recording="${row.name}"] a[download]`);
    assert.deepEqual(bytes, (await storedRecordings(page))[row.name]);
    writeFileSync(join(desktop.dir, 'closed.sbr'), bytes);
    const verified = runProgram(['--verify', 'closed.sbr'], desktop.dir);
    assert.equal(verified.status, 0, verified.stdout + verified.stderr);
    assert.equal(verified.stdout,
                 `closed.sbr: structure ${structure}, speed Fastest, random squares 0, forced shape 44, total ${total}: verified\n`);
    assert.deepEqual(page.problems, []);
    await context.close();
  });

  test('a world game cut off by the tab closing is sent at the next visit, under the name in the field, and refused as not played to its end', async () => {
    const world = await startWorldServer();
    try {
      const context = await browser.newContext();
      // A later start, at the welcome screen.
      const seeder = await openPage(context, world.url('/'));
      const starts = new Uint8Array(71 * 28).fill(32);
      new DataView(starts.buffer).setInt32(70 * 28 + 24, 3, true);
      await storedScoreFile(seeder, starts);
      await seeder.close();
      const tab = await openPage(context, world.url('/play/'));
      await tab.waitForFunction(() => Module.stakblok.state.worldServer !== null && Module.stakblok.state.presents > 0);
      await tab.fill('#world-name', 'Cut off');
      await tab.press('#world-name', 'Enter');
      await typeKeys(tab, ToTheGame.slice(3));
      await tab.waitForTimeout(1500);
      await closeTab(tab);

      const page = await openPage(context, world.url('/play/'));
      const [row] = await listed(page);
      const [, , total] = row.name.match(RecordingName) || [];
      assert.ok(total, row.name);
      await page.waitForFunction(() => Module.stakblok.state.presents > 0);
      await typeKeys(page, ['Space']);  // the menu sends the outbox
      // Only a game played until its well filled enters: the server says so
      // in its own words, and the page shows them.
      await page.waitForFunction(() => /the game was not played to its end/.test(document.getElementById('world-answer').textContent),
                                 null, { timeout: 30000 });
      assert.match(world.log(), /POST \/api\/games 422/);
      const entries = (await world.json('/api/tables/all?limit=100')).body.entries.filter(entry => entry.name === 'Cut off');
      assert.equal(entries.length, 0, world.log());
      assert.deepEqual(page.problems, []);
      await context.close();
    } finally {
      await world.close();
    }
  });

  test('the list: a row for each recording, newest first, with links to watch and download it; a file opened or dropped plays back', async () => {
    const quitter = runDesktop(`${ToTheGame.join(' ').replace('Escape', 'Esc').replace(/ArrowDown/g, 'Down')} wait 1\n`,
                               { args: ['--record', 'quit.sbr', '44'] });
    assert.equal(quitter.status, 0, quitter.stderr);
    const recording = quitter.file('quit.sbr');
    // What the desktop reads in it, as the list and the playback must.
    const desktopVerdict = runProgram(['--verify', 'quit.sbr'], quitter.dir).stdout;
    const [, verdict, structure, total] =
      desktopVerdict.match(/^quit\.sbr(: structure (\d), speed Fastest, random squares 0, forced shape 44, total (\d+): verified)\n$/);
    const context = await browser.newContext({ acceptDownloads: true });
    const page = await openPage(context, site.url('game'));
    await page.waitForFunction(() => Module.stakblok.state.presents > 0);
    const older = '20000101-000000-s1-0.sbr', newer = '20000102-000000-s1-0.sbr';
    await storedRecordings(page, { [older]: recording, [newer]: recording, 'bad.sbr': Buffer.from('no recording') });
    await page.reload();
    const rows = await listed(page);
    assert.deepEqual(rows.map(row => row.name), ['bad.sbr', newer, older]);
    assert.deepEqual(rows[1], { name: newer, cells: ['2000-01-02 00:00:00', structure, 'Fastest', total],
                                watch: `?replay=${newer}`, download: newer });
    assert.deepEqual(rows[0].cells.slice(1), ['?', 'no recording', '?']);
    assert.deepEqual(await download(page, `tr[data-recording="${older}"] a[download]`), recording);

    // Watching: the stored one by its link, a file picked and a file dropped.
    const watched = async name => {
      await page.waitForFunction(name => document.title.startsWith(`StakBlok - ${name}`), name, { timeout: 10000 });
      await page.waitForFunction(() => Module.stakblok.state.ended, null, { timeout: 30000 });
      assert.match((await pageState(page)).notice, new RegExp(`^${name.replace('.', '\\.')}${verdict}\n`));
    };
    await page.evaluate(() => { document.getElementById('keep-panel').open = true; });
    await Promise.all([page.waitForURL(/\?replay=/), page.click(`tr[data-recording="${older}"] a:not([download])`)]);
    await watched(older);
    await Promise.all([page.waitForURL(/\?opened=/), page.setInputFiles('#keep-open', {
      name: 'picked.sbr', mimeType: 'application/octet-stream', buffer: Buffer.from(recording) })]);
    await watched('picked.sbr');
    await page.waitForFunction(() => Module.stakblok.state.listed);
    await Promise.all([page.waitForURL(/\?opened=dropped/), page.evaluate(bytes => {
      const data = new DataTransfer();
      data.items.add(new File([Uint8Array.from(bytes)], 'dropped'));
      window.dispatchEvent(new DragEvent('drop', { dataTransfer: data, cancelable: true }));
    }, Array.from(recording))]);
    await watched('dropped.sbr');
    // A file larger than any recording is refused without being read.
    await page.evaluate(() => { document.getElementById('keep-line').textContent = ''; });
    await page.setInputFiles('#keep-open', { name: 'huge.sbr', mimeType: 'application/octet-stream',
                                             buffer: Buffer.alloc((4 << 20) + 1) });
    await page.waitForFunction(() => document.getElementById('keep-line').textContent !== '');
    assert.equal(await page.textContent('#keep-line'), 'huge.sbr: too large for a recording (more than 4 MiB)');
    // Opened files are not among the game's recordings.
    assert.deepEqual(Object.keys(await storedRecordings(page)).sort(), [older, newer, 'bad.sbr']);
    assert.deepEqual(page.problems, []);
    await context.close();
  });

  test('the score file is downloaded and loaded back; a file that is none is refused in one line', async () => {
    const context = await browser.newContext({ acceptDownloads: true });
    // The first write asks for the storage to be kept, once.
    await context.addInitScript(() => {
      window.persistAsked = 0;
      if (navigator.storage) navigator.storage.persist = async () => { ++window.persistAsked; return true; };
    });
    const page = await openPage(context, site.url('game'));
    await page.waitForFunction(() => Module.stakblok.state.presents > 0);
    await page.waitForFunction(() => Module.stakblok.state.listed);
    const stored = await storedScoreFile(page);
    assert.ok(stored);
    assert.equal(await page.evaluate(() => window.persistAsked), 1);
    await page.evaluate(() => Module.stakblok.state.listed);
    await page.evaluate(() => document.getElementById('keep-panel').dispatchEvent(new Event('toggle')));
    await page.waitForSelector('#keep-scores-download:not([hidden])', { state: 'attached' });
    assert.deepEqual(await download(page, '#keep-scores-download'), stored);

    // Another score file: the first entry of the overall table made 500.
    const loaded = Uint8Array.from(stored);
    loaded.set(Buffer.from('Loaded'.padEnd(24)), 0);
    new DataView(loaded.buffer).setInt32(24, 500, true);
    const line = () => page.textContent('#keep-line');
    const load = (name, buffer) => page.setInputFiles('#keep-scores-load', { name, mimeType: 'application/octet-stream', buffer });
    await load('mine.hsc', Buffer.from(loaded));
    await page.waitForFunction(() => document.getElementById('keep-line').textContent !== '');
    assert.equal(await line(), 'mine.hsc: loaded as the scores');
    assert.deepEqual(await storedScoreFile(page), loaded);

    // Refused: too short, and a table out of order; the scores stay.
    const disordered = Uint8Array.from(loaded);
    new DataView(disordered.buffer).setInt32(28 + 24, 501, true);
    for (const [name, bytes, why] of [['short.hsc', loaded.subarray(0, 100), /not a score file \(100 bytes, not 1988\)/],
                                      ['disordered.hsc', disordered, /not a score file \(record 2 is no table entry\)/]]) {
      await page.evaluate(() => { document.getElementById('keep-line').textContent = ''; });
      await load(name, Buffer.from(bytes));
      await page.waitForFunction(() => document.getElementById('keep-line').textContent !== '');
      assert.match(await line(), why);
      assert.match(await line(), /^[^\n]*; the scores are as they were$/);
      assert.deepEqual(await storedScoreFile(page), loaded);
    }
    assert.deepEqual(page.problems, []);
    await context.close();
  });

  test('without Web Locks the page says once that tabs may overwrite each other\'s scores', async () => {
    for (const locks of [false, true]) {
      const context = await browser.newContext();
      if (!locks) await context.addInitScript(() => { delete Navigator.prototype.locks; });
      const page = await openPage(context, site.url('game'));
      await page.waitForFunction(() => Module.stakblok.state.presents > 0);
      assert.equal(await page.evaluate(() => 'locks' in navigator), locks);
      await typeKeys(page, ToTheGame);
      assert.equal(await page.isVisible('#keep-warning'), !locks);
      if (!locks) {
        const text = await page.textContent('body');
        assert.equal(text.split('may overwrite each other\'s scores').length, 2);
        assert.doesNotMatch(await page.textContent('#keep-warning'), /\n/);
        // Above the canvas, not over it.
        const [line, screen] = await Promise.all(['#keep-warning', '#screen'].map(id => page.locator(id).boundingBox()));
        assert.ok(line.height > 0 && line.y + line.height <= screen.y, JSON.stringify([line, screen]));
      }
      assert.deepEqual(page.problems, []);
      await context.close();
    }
  });

  test('the end: the last picture dimmed, and a button that starts the game again', async () => {
    const context = await browser.newContext();
    const page = await openPage(context, site.url('game'));
    await page.waitForFunction(() => Module.stakblok.state.presents > 0);
    const filter = () => page.$eval('#screen', canvas => getComputedStyle(canvas).filter);
    assert.equal(await filter(), 'none');
    assert.equal(await page.isVisible('#keep-again'), false);
    await typeKeys(page, ToTheQuit);
    await page.waitForFunction(() => Module.stakblok.state.ended, null, { timeout: 10000 });
    assert.match(await filter(), /^brightness\(0\.\d+\)$/);
    assert.equal(await page.isVisible('#keep-again'), true);
    await Promise.all([page.waitForEvent('load'), page.click('#keep-again')]);
    await page.waitForFunction(() => Module.stakblok.state.presents > 0);
    assert.equal((await pageState(page)).ended, false);
    assert.equal(await filter(), 'none');
    assert.deepEqual(page.problems, []);
    await context.close();
  });
});

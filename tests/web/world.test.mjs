// The page as the world server serves it at /play/, against a real
// stakblok-server: a game played there lands in the world tables with the
// total the desktop's --verify gives its recording, ?game=ID plays the
// server's recording back, and the page served anywhere else has no world
// parts at all.
import assert from 'node:assert/strict';
import { writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';

import { canvasPicture, connectPad, fullTables, openPage, padScript, pageState, pictureDifference, pressPad, runDesktop,
         runProgram, skipReason, startAll, startWorldServer, stopAll, storedScoreFile, typeKeys,
         waitForKeyWait } from './support.mjs';

const skip = skipReason();
// A safety net only: the page waits as long as the server may verify.
const AnswerTimeout = 120000;

// One game at Fastest, no key in play, from the welcome screen of a later
// start or from the first start's greeting.
const ToTheGame = {
  first: 'Space Esc Space 1 Enter Down Down Down Enter Enter',
  later: 'Space 1 Enter Down Down Down Enter Enter',
};
const BrowserKey = { Esc: 'Escape', Down: 'ArrowDown' };
const browserKeys = keys => keys.split(' ').map(key => BrowserKey[key] || key);

// The verdict line of `stakblok --verify` for the recording, and the
// picture it ends on.
function verify(recording) {
  const dir = runDesktop('').dir;
  writeFileSync(join(dir, 'world.sbr'), recording);
  const verified = runProgram(['--verify', 'world.sbr', '--screenshot', 'end.png'], dir);
  assert.equal(verified.status, 0, verified.stdout + verified.stderr);
  const [, verdict, total] = verified.stdout.match(/^world\.sbr: (.*total (\d+): verified)\n$/) || [];
  assert.ok(verdict, verified.stdout);
  return { verdict, total: Number(total), picture: verified.picture('end.png') };
}

const ordinal = n => n + ({ 1: 'st', 2: 'nd', 3: 'rd' }[n % 100 > 10 && n % 100 < 14 ? 0 : n % 10] || 'th');

const worldShown = page => page.evaluate(() => ({
  bar: !document.getElementById('world').hidden,
  marked: document.body.classList.contains('world'),
}));

describe('the page at the world server', { skip: skip || false, concurrency: true }, () => {
  let world, site, browser;
  before(async () => ({ world, site, browser } = await startAll({ world: true })));
  after(() => stopAll({ world, site, browser }));

  // A context whose site storage has full local tables, and its page at
  // /play/; the page's storage is the server's site: seeded from its tables
  // page.
  async function worldPage(server = world, { tables = fullTables(3), init = null, query = '' } = {}) {
    const context = await browser.newContext();
    if (init) await context.addInitScript(init);
    const seeder = await openPage(context, server.url('/'));
    await storedScoreFile(seeder, tables);
    await seeder.close();
    const page = await openPage(context, server.url('/play/' + query));
    page.logged = [];
    page.on('console', message => page.logged.push(message.text()));
    await page.waitForFunction(() => Module.stakblok.state.worldServer !== null && Module.stakblok.state.presents > 0);
    return { context, page };
  }
  // A game from the welcome screen to its end: past the game over and the
  // final score, where no name is asked for; then the answer line's news
  // (the server verifies the game first: on a busy machine, that is slow).
  async function playToAnswer(page) {
    await page.evaluate(() => { document.getElementById('world-answer').textContent = ''; });
    await typeKeys(page, browserKeys(ToTheGame.later));
    await waitForKeyWait(page);
    await typeKeys(page, ['Enter']);
    await waitForKeyWait(page);
    await typeKeys(page, ['Space']);
    await page.waitForFunction(() => document.getElementById('world-answer').textContent !== '', null,
                               { timeout: AnswerTimeout });
    return page.textContent('#world-answer');
  }
  const tableNames = async () => (await world.json('/api/tables/all?limit=100')).body.entries.map(e => e.name);

  test('a game played with a name in the field enters the world tables with the total --verify gives', async () => {
    const { context, page } = await worldPage();
    const logged = page.logged;
    assert.deepEqual(await worldShown(page), { bar: true, marked: true });
    assert.equal(await page.textContent('#world label'), 'Name for the world tables ');
    assert.equal(await page.evaluate(() => document.querySelector('#world a').href), world.url('/'));
    // Typed into the field, the keys never reach the game: the welcome
    // screen stays, where Space would have gone to the menu.
    const welcome = await canvasPicture(page);
    const keyBefore = await page.evaluate(() => Module.stakblok.state.lastKeyAt);
    await page.click('#world-name');
    await page.keyboard.type('Web 1');
    await page.keyboard.press('Enter');
    assert.equal(await page.evaluate(() => Module.stakblok.state.lastKeyAt), keyBefore, 'a key reached the game');
    // (Its title sparkles; the menu would be another picture.)
    const changed = pictureDifference(await canvasPicture(page), welcome);
    assert.ok(changed === null || Number(changed.split(' ')[0]) < 100, changed);
    assert.equal(await page.evaluate(() => localStorage.getItem('stakblok-world-name')), 'Web 1');

    const line = await playToAnswer(page);
    // The other tests' games may be in the tables too.
    const entries = (await world.json('/api/tables/all')).body.entries.filter(entry => entry.name === 'Web 1');
    assert.equal(entries.length, 1, line + '\n' + world.log());
    const [entry] = entries;
    assert.equal(entry.total, verify(await world.recording(entry.game)).total);
    // The rank said is the place in the table of the game's structure as it
    // entered: below the games before it with as much or more (the other
    // tests' games may enter after it, and move it down since).
    const { structure } = (await world.json(`/api/games/${entry.game}`)).body;
    const placeAsEntered = async which => {
      const table = (await world.json(`/api/tables/${which}?limit=100`)).body.entries;
      return table.filter(e => e.game < entry.game && e.total >= entry.total).length + 1;
    };
    assert.equal(line, `game ${entry.game} entered the world tables: rank ${await placeAsEntered(structure)} of ` +
                       `structure ${structure}, ${ordinal(await placeAsEntered('all'))} of all, total ${entry.total}`);
    // At its end the program prints the same line on its console, which the
    // page keeps off the notice over the canvas.
    await typeKeys(page, ['Escape', 'y', 'Space']);
    await page.waitForFunction(() => Module.stakblok.state.ended, null, { timeout: 10000 });
    assert.ok(logged.includes('stakblok: ' + line), logged.join('\n'));
    assert.doesNotMatch((await pageState(page)).notice, /world/);
    // Kept for the next visit.
    const again = await openPage(context, world.url('/play/'));
    assert.equal(await again.inputValue('#world-name'), 'Web 1');
    assert.deepEqual([...page.problems, ...again.problems], []);
    await context.close();
  });

  test('a pad alone types the field\'s name at the entry, once for both tables; Back is Backspace there', async () => {
    // A server of its own: its game, entered, would move the ranks of the
    // other tests' games in the same table.
    const own = await startWorldServer();
    try {
      // Tables any total enters: the name is asked for.
      const { context, page } = await worldPage(own, { tables: fullTables(3, 0), init: padScript });
      await page.fill('#world-name', 'Pad 1');
      await page.press('#world-name', 'Enter');
      await connectPad(page);
      const entry = typed => page.waitForFunction(n => Module.stakblok.state.nameEntry === n, typed,
                                                  { timeout: 120000 });
      // Start past the welcome, the menu's first item and the structure; the
      // d-pad's Down to Fastest; Start for it and for no random squares.
      for (const button of [9, 9, 9, 13, 13, 13, 9, 9]) await pressPad(page, button);
      await waitForKeyWait(page);
      await pressPad(page, 9);  // past the game over
      await waitForKeyWait(page);
      await pressPad(page, 9);  // past the final score
      await entry(0);
      // The keyboard's Enter on the empty name is the game's: ignored.
      await page.keyboard.press('Enter');
      await waitForKeyWait(page);
      assert.deepEqual(await page.evaluate(() => [Module.stakblok.state.nameEntry, Module.stakblok.state.nameTyping]),
                       [0, []]);
      await page.keyboard.press('x');
      await entry(1);
      await pressPad(page, 8);
      await entry(0);
      await pressPad(page, 9);
      await entry(-1);
      await page.waitForFunction(() => /entered/.test(document.getElementById('world-answer').textContent), null,
                                 { timeout: AnswerTimeout });
      const entries = (await own.json('/api/tables/all?limit=100')).body.entries.filter(e => e.name === 'Pad 1');
      assert.equal(entries.length, 1, await page.textContent('#world-answer'));
      // The local tables: the first place of the structure's (3, the first
      // option screen's default) and of the overall table.
      const local = await storedScoreFile(page);
      const nameAt = record => Buffer.from(local.slice((record - 1) * 28, (record - 1) * 28 + 24)).toString('latin1');
      assert.deepEqual([nameAt(31), nameAt(1)], ['Pad 1'.padEnd(24), 'Pad 1'.padEnd(24)]);
      assert.deepEqual(page.problems, []);
      await context.close();
    } finally {
      await own.close();
    }
  });

  test('a forced shape at /play/ says before the game that it stays local, and takes no challenge', async () => {
    // A server of its own, whose log holds this page's requests alone.
    const own = await startWorldServer();
    try {
      const { context, page } = await worldPage(own, { query: '?9' });
      const asked = [];
      page.on('request', request => {
        const path = new URL(request.url()).pathname;
        if (path.startsWith('/api/challenges') || path.startsWith('/api/games')) asked.push(path);
      });
      assert.match((await pageState(page)).notice, /stay local/);
      await page.fill('#world-name', 'Forced');
      await page.press('#world-name', 'Enter');
      await typeKeys(page, browserKeys(ToTheGame.later));
      await waitForKeyWait(page);
      await typeKeys(page, ['Enter']);
      await waitForKeyWait(page);
      // Back at the menu, where a world game would have been sent.
      await typeKeys(page, ['Space']);
      await waitForKeyWait(page);
      assert.deepEqual(asked, []);
      assert.doesNotMatch(own.log(), /\/api\/(challenges|games)/);
      assert.equal(await page.textContent('#world-answer'), '');
      assert.deepEqual((await own.json('/api/tables/all')).body.entries, []);
      assert.deepEqual(page.problems, []);
      await context.close();
    } finally {
      await own.close();
    }
  });

  test('a game the server cannot take now is kept and sent at the next visit; one without a name is not sent', async () => {
    const { context, page } = await worldPage();
    // No name the tables take (they take ASCII alone): the field says so,
    // the answer line too, the program's own line stays off the notice, and
    // nothing reaches the tables.
    await page.fill('#world-name', 'Zoë');
    await page.press('#world-name', 'Enter');
    assert.equal(await page.evaluate(() => document.getElementById('world-name').validity.valid), false);
    // (The program prints its line in the same run that sets the answer.)
    assert.match(await playToAnswer(page), /^the game is not sent to the world tables: it has no name/);
    assert.equal((await pageState(page)).notice, '');

    // The submission lost on the way: kept in the outbox of the page's
    // storage...
    const submissions = url => url.pathname === '/api/games';
    await page.route(submissions, route => route.abort());
    await page.fill('#world-name', 'Later');
    await page.press('#world-name', 'Enter');
    assert.equal(await playToAnswer(page), 'the game could not be sent: the world server cannot be reached; it stays in the outbox for the next start');
    assert.ok(!(await tableNames()).includes('Later'));
    // ...and sent when the menu is next shown, at the next visit.
    await page.unroute(submissions);
    await page.reload();
    await page.waitForFunction(() => Module.stakblok.state.presents > 0);
    await typeKeys(page, ['Space']);
    await page.waitForFunction(() => /entered/.test(document.getElementById('world-answer').textContent), null,
                               { timeout: AnswerTimeout });
    const names = await tableNames();
    assert.deepEqual(names.filter(name => name === 'Later'), ['Later']);
    assert.ok(!names.some(name => name.startsWith('Zo')), names.join(', '));
    assert.deepEqual(page.problems, []);
    await context.close();
  });

  test('a game the server only queues is said to be queued', async () => {
    // A server that verifies nothing itself, leaving every game to workers.
    const queueing = await startWorldServer(['--verifiers', '0']);
    try {
      const { context, page } = await worldPage(queueing);
      await page.fill('#world-name', 'Queued');
      await page.press('#world-name', 'Enter');
      const line = await playToAnswer(page);
      const [, game] = line.match(/^game (\d+) queued for the world tables; it stays in the outbox until it is verified$/) || [];
      assert.ok(game, line);
      assert.equal((await queueing.json(`/api/games/${game}`)).body.status, 'queued');
      // Kept in the outbox: the next visit asks again, and hears of the
      // same game.
      await page.reload();
      await page.waitForFunction(() => Module.stakblok.state.presents > 0);
      await typeKeys(page, ['Space']);
      await page.waitForFunction(() => /queued/.test(document.getElementById('world-answer').textContent), null,
                                 { timeout: AnswerTimeout });
      assert.equal(await page.textContent('#world-answer'), line);
      assert.deepEqual(page.problems, []);
      await context.close();
    } finally {
      await queueing.close();
    }
  });

  test('the server\'s answers are read as the desktop\'s link reads them, each one line', async () => {
    // [the answer, its kind (world_link.h's order), the answer line]
    const NotNowEnd = '; it stays in the outbox for the next start';
    const cases = {
      entered: [{ status: 201, json: { game: 7, status: 'entered', total: 120, rank: 3, structure: 2, allRank: 12 } }, 0,
                'game 7 entered the world tables: rank 3 of structure 2, 12th of all, total 120'],
      enteredFirst: [{ status: 201, json: { game: 7, status: 'entered', total: 120, rank: 1, structure: 2, allRank: 22 } },
                     0, 'game 7 entered the world tables: rank 1 of structure 2, 22nd of all, total 120'],
      // An older server's, which does not say the structure; or one the
      // game does not have.
      enteredBare: [{ status: 201, json: { game: 7, status: 'entered', total: 120, rank: 3 } }, 0,
                    'game 7 entered the world tables: rank 3, total 120'],
      enteredOdd: [{ status: 201, json: { game: 7, status: 'entered', total: 120, rank: 3, structure: 9 } }, 0,
                   'game 7 entered the world tables: rank 3, total 120'],
      queued: [{ status: 202, json: { game: 8, status: 'queued' } }, 1,
               'game 8 queued for the world tables; it stays in the outbox until it is verified'],
      parked: [{ status: 202, json: { game: 9, status: 'parked' } }, 1,
               'game 9 queued for the world tables; it stays in the outbox until it is verified'],
      judging: [{ status: 202, json: { status: 'judging' } }, 4,
                'the game is still being judged; it stays in the outbox and its answer is asked for at the next start'],
      replayed: [{ status: 422, json: { error: 'the total differs', game: 9, status: 'refused', reason: 'the total differs' } },
                 2, 'the world server refused the game: the total differs'],
      spent: [{ status: 409, json: { error: 'the token has been used' } }, 2,
              'the world server refused the game: the token has been used'],
      // Shown as the console prints it: what could break the line escaped.
      twoLines: [{ status: 400, json: { error: 'one\nand\u0007two' } }, 2,
                 'the world server refused the game: one\\x0Aand\\x07two'],
      tooOften: [{ status: 429, body: '' }, 3, 'the game could not be sent: the world server answered 429' + NotNowEnd],
      busy: [{ status: 503, json: { error: 'the database cannot take the game now; try again' } }, 3,
             'the game could not be sent: the database cannot take the game now; try again' + NotNowEnd],
      proxy: [{ status: 502, contentType: 'text/html', body: '<h1>Bad Gateway</h1>' }, 3,
              'the game could not be sent: the world server answered 502' + NotNowEnd],
      // A proxy's own refusals are not the server's: the game stays.
      proxyLost: [{ status: 404, contentType: 'text/html', body: '<h1>Not Found</h1>' }, 3,
                  'the game could not be sent: the world server answered 404' + NotNowEnd],
      proxyTooLarge: [{ status: 413, contentType: 'text/html', body: '<h1>Request Entity Too Large</h1>' }, 3,
                      'the game could not be sent: the world server answered 413' + NotNowEnd],
      lost: [null, 3, 'the game could not be sent: the world server cannot be reached' + NotNowEnd],
    };
    const context = await browser.newContext();
    const page = await openPage(context, world.url('/play/'));
    await page.waitForFunction(() => Module.stakblok.state.worldServer !== null);
    await page.route(url => url.pathname === '/api/games', route => {
      const [answer] = cases[new URL(route.request().url()).searchParams.get('name')];
      return answer ? route.fulfill(answer) : route.abort();
    });
    for (const [name, [, kind, line]] of Object.entries(cases)) {
      await page.evaluate(([server, name]) => {
        document.getElementById('world-answer').textContent = '';
        Module.stakblok.sendGame(server, 'token', name, new Uint8Array([1, 2, 3]), 'outbox/' + name, 10000);
      }, [world.url(''), name]);
      await page.waitForFunction(() => document.getElementById('world-answer').textContent !== '');
      const shown = await page.textContent('#world-answer');
      assert.equal(shown, line, name);
      const answer = await page.evaluate(() => Module.stakblok.state.answers.at(-1));
      assert.deepEqual([answer.tag, answer.kind], ['outbox/' + name, kind], name);
    }
    assert.deepEqual(page.problems, []);
    await context.close();
  });

  test('?game=ID plays the server\'s recording back and says it went as recorded', async () => {
    // Played to its end: the game's Enter, a key past the final score and
    // the name of the local table, back at the menu.
    const script = `${ToTheGame.first}\nwait 60\nEnter wait 1 Enter wait 1 "Desk" Enter wait 1\n`;
    const sent = await world.submitDesktopGame(script, 'Desk');
    assert.equal(sent.status, 201, JSON.stringify(sent.body));
    const { game } = sent.body;
    const verified = verify(await world.recording(game));
    assert.equal(verified.total, sent.body.total);

    const context = await browser.newContext();
    const page = await openPage(context, world.url(`/play/?game=${game}`));
    await page.waitForFunction(() => Module.stakblok.state.presents > 0, null, { timeout: 10000 });
    assert.equal(await page.title(), `StakBlok - game ${game} - 1x`);
    await typeKeys(page, ['ArrowRight', 'ArrowRight', 'ArrowRight']);
    await page.waitForFunction(() => Module.stakblok.state.ended, null, { timeout: 60000 });
    assert.equal(pictureDifference(await canvasPicture(page), verified.picture), null);
    assert.match((await pageState(page)).notice, new RegExp(`^game ${game}: ${verified.verdict}\n`));
    assert.deepEqual(page.problems, []);
    await context.close();
  });

  test('?game= of no game, or where no world server answers, is refused in one line', async () => {
    const context = await browser.newContext();
    const cases = [
      [world.url('/play/?game=999999'), 'stakblok: game 999999: no such game\n'],
      [world.url('/play/?game=12ab'), 'stakblok: game 12ab: no game has that number\n'],
      [site.url('play', '?game=1'), 'stakblok: game 1: the world server answered 404\n'],
    ];
    for (const [url, line] of cases) {
      const page = await openPage(context, url);
      await page.waitForFunction(() => Module.stakblok.state.ended, null, { timeout: 10000 });
      assert.equal((await pageState(page)).console, line, url);
      assert.equal(await page.isVisible('#screen'), false);
      await page.close();
    }
    await context.close();
  });

  test('served by a plain static server, even at play/, the page shows no world parts', async () => {
    const context = await browser.newContext();
    for (const folder of ['play', 'game']) {
      const page = await openPage(context, site.url(folder).replace('index.html', ''));
      await page.waitForFunction(() => Module.stakblok.state.worldServer !== null && Module.stakblok.state.presents > 0);
      assert.deepEqual(await worldShown(page), { bar: false, marked: false }, folder);
      assert.equal(await page.evaluate(() => Module.stakblok.state.worldServer), '');
      // The canvas keeps the whole window, as ever.
      const box = await page.locator('#screen').boundingBox();
      const viewport = page.viewportSize();
      assert.ok(box.y === 0 || box.x === 0, JSON.stringify(box));
      assert.ok(Math.abs(box.width - Math.min(viewport.width, viewport.height * 4 / 3)) < 1, JSON.stringify(box));
      assert.deepEqual(page.problems, []);
      await page.close();
    }
    await context.close();
  });
});

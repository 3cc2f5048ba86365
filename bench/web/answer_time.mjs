// The page's part of bench/answer_time.sh: GAMES games played on the page
// a running world server serves at /play/, PARALLEL at once, each in a
// context of its own in headless Chromium, each to its end (the well full,
// the final score, Space back to the menu); the time from that Space, as
// the page's keydown gets it, to the answer line's text changing.
//
//   node bench/web/answer_time.mjs SERVER_URL GAMES PARALLEL
//
// Prints "N MEDIAN_MS P99_MS MAX_MS ANSWERS" as bench/tools/answer_games.py
// does (every game's figure on standard error, in the order answered), then
// a line of where the time went, and ends with status 1 when a game goes
// wrong.
import { findChromium, fullTables, loadPlaywright, openPage, storedScoreFile, typeKeys, waitForKeyWait } from '../../tests/web/support.mjs';

const [server, gamesText, parallelText] = process.argv.slice(2);
const games = Number(gamesText), parallel = Number(parallelText);
if (!/^http:\/\/127\.0\.0\.1:\d+$/.test(server || '') || !(games >= 1 && games <= 1000) || !(parallel >= 1 && parallel <= 16)) {
  console.error('usage: node bench/web/answer_time.mjs http://127.0.0.1:PORT GAMES PARALLEL (1-1000, 1-16)');
  process.exit(2);
}
// A page that hangs gives up the whole run rather than holding it.
const GameMilliseconds = 120000;

// A small fixed generator, so that each run plays the same games.
function random(seed) {
  let state = seed >>> 0 || 1;
  return below => {
    state ^= state << 13; state >>>= 0;
    state ^= state >>> 17;
    state ^= state << 5; state >>>= 0;
    return state % below;
  };
}

async function playOne(browser, n) {
  const context = await browser.newContext();
  try {
    const seeder = await openPage(context, server + '/');
    await storedScoreFile(seeder, fullTables(3));
    await seeder.close();
    const page = await openPage(context, server + '/play/');
    await page.waitForFunction(() => Module.stakblok.state.worldServer !== null && Module.stakblok.state.presents > 0);
    await page.fill('#world-name', `Page ${n}`);
    await page.press('#world-name', 'Enter');
    // To a game at Fastest; each piece turned and moved at random, then
    // dropped, until the game is over; the final score.
    await typeKeys(page, ['Space', '1', 'Enter', 'ArrowDown', 'ArrowDown', 'ArrowDown', 'Enter', 'Enter'], 150);
    const pick = random(7919 * (n + 1));
    for (let piece = 0; piece < 40; ++piece) {
      const side = pick(2) ? 'ArrowLeft' : 'ArrowRight';
      await typeKeys(page, [...Array(pick(3)).fill('ArrowUp'), ...Array(pick(6)).fill(side), 'ArrowDown'], 60);
    }
    await waitForKeyWait(page, GameMilliseconds);
    await typeKeys(page, ['Enter']);
    await waitForKeyWait(page, GameMilliseconds);
    // The moment of the key that ends the game, and of the answer line.
    await page.evaluate(() => {
      const line = document.getElementById('world-answer');
      line.textContent = '';
      window.answerTiming = {};
      new MutationObserver(() => {
        if (line.textContent !== '' && window.answerTiming.shown === undefined) {
          window.answerTiming.shown = performance.now();
          window.answerTiming.line = line.textContent;
        }
      }).observe(line, { childList: true, characterData: true, subtree: true });
      window.addEventListener('keydown', event => { window.answerTiming.key = event.timeStamp; },
                              { capture: true, once: true });
    });
    await page.keyboard.press('Space');
    await page.waitForFunction(() => window.answerTiming.shown !== undefined, null, { timeout: GameMilliseconds });
    // Where the time went: the game's own part until it asks, the
    // request (the server's verifying in it), and the answer to the line.
    const { key, shown, line, asked, answered } = await page.evaluate(() => {
      const sent = performance.getEntriesByType('resource').filter(entry => /\/api\/games\?/.test(entry.name)).at(-1);
      return { ...window.answerTiming, asked: sent?.startTime, answered: sent?.responseEnd };
    });
    if (page.problems.length > 0) throw new Error(`page ${n}: ${page.problems.join('; ')}`);
    if (asked === undefined || asked < key || answered > shown) throw new Error(`page ${n}: its request was not seen`);
    return { ms: shown - key, line, parts: [asked - key, answered - asked, shown - answered] };
  } finally {
    await context.close();
  }
}

const percentile = (values, fraction) => {
  const ordered = [...values].sort((a, b) => a - b);
  return ordered[Math.min(ordered.length - 1, Math.floor(fraction * ordered.length))];
};
const Kinds = /(entered|queued|refused|could not)/;

const { chromium } = await loadPlaywright();
const browser = await chromium.launch({ executablePath: findChromium(), args: ['--autoplay-policy=no-user-gesture-required'] });
let status = 0;
try {
  const results = [];
  let next = 0;
  // PARALLEL players, each taking the next game when its own is answered.
  await Promise.all(Array.from({ length: parallel }, async () => {
    while (next < games) results.push(await playOne(browser, next++));
  }));
  const times = results.map(r => r.ms);
  console.error('  ms: ' + times.map(t => t.toFixed(0)).join(' '));
  const kinds = {};
  for (const { line } of results) {
    const kind = (line.match(Kinds) || ['none'])[0].split(' ')[0];
    kinds[kind] = (kinds[kind] || 0) + 1;
  }
  const told = Object.entries(kinds).sort().map(([k, v]) => `${k}=${v}`).join(',');
  console.log(`${times.length} ${percentile(times, 0.5).toFixed(1)} ${percentile(times, 0.99).toFixed(1)} ` +
              `${Math.max(...times).toFixed(1)} ${told}`);
  const part = i => percentile(results.map(r => r.parts[i]), 0.5).toFixed(1);
  console.log(`of which (p50 of each): the key to the request ${part(0)} ms, the request ${part(1)} ms, ` +
              `its answer to the line ${part(2)} ms`);
} catch (error) {
  console.error(`answer_time.mjs: ${error.message}`);
  status = 1;
} finally {
  await browser.close();
}
process.exit(status);

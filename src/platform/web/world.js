// The world link's page half (put before the program's own JavaScript,
// after page.js; world_link.cpp calls it): whether a world server serves
// the page, the name field, the challenges fetched, the games sent and
// the answer line that says what became of them, and a world game's
// recording fetched to be watched.
'use strict';

(function () {
  const page = Module.stakblok;
  const S = page.state;
  const worldName = document.getElementById('world-name');
  const worldAnswer = document.getElementById('world-answer');
  let sending = 0;     // games sent and not yet answered
  let drained = [];    // what waits for the last of them

  // --- The world server ---------------------------------------------------
  // A page at .../play/ may be served by the world server itself, its API
  // then at ../api/: only where that answers as the API does has the page
  // its world parts (the name field, the answer line, the tables' link)
  // and the program a world link. A page served otherwise is the game alone.
  const WorldLookMilliseconds = 3000;
  // A game sent is verified before it is answered: the program says how
  // long the server may take (shared/world_limits.h), and the page waits
  // that long.
  const RecordingMilliseconds = 30000;
  const NameKey = 'stakblok-world-name';
  const worldServer = !/\/play\/(index\.html)?$/.test(location.pathname) ? Promise.resolve('') :
    fetch('../api/tables/all?limit=1', { cache: 'no-store', signal: AbortSignal.timeout(WorldLookMilliseconds) })
      .then(async response => (response.ok && Array.isArray((await response.json()).entries)
                               ? new URL('..', location.href).href.replace(/\/$/, '') : ''))
      .catch(() => '');
  worldServer.then(server => {
    S.worldServer = server;
    if (!server) return;
    document.body.classList.add('world');
    const bar = document.getElementById('world');
    bar.hidden = false;
    // The bar wraps on a narrow screen and grows with a long answer: what
    // is below it moves down with it.
    const barHeight = () =>
      document.body.style.setProperty('--bar', Math.ceil(bar.getBoundingClientRect().height) + 'px');
    barHeight();
    if (window.ResizeObserver) new ResizeObserver(barHeight).observe(bar);
  });
  // For the page's other parts (tables.js), once the bar is shown.
  page.settle('world', worldServer);

  // As the game's own name entry takes them, and the tables: 1 to 24
  // printable ASCII characters, not blanks alone.
  const isTableName = name => /^[ -~]{1,24}$/.test(name) && name.trim() !== '';
  function checkName() {
    worldName.setCustomValidity(worldName.value === '' || isTableName(worldName.value) ? ''
                                : '1 to 24 printable ASCII characters');
  }
  try {
    worldName.value = localStorage.getItem(NameKey) || '';
  } catch {
    // No storage: the name lasts as long as the page.
  }
  checkName();
  worldName.addEventListener('input', () => {
    checkName();
    try {
      if (worldName.value === '') localStorage.removeItem(NameKey);
      else localStorage.setItem(NameKey, worldName.value);
    } catch {
    }
  });
  // The game's keys are not the field's: the keys held go up, and Enter or
  // Escape hands the keys back to the game.
  worldName.addEventListener('focus', () => page.keysLost());
  worldName.addEventListener('keydown', event => {
    if (event.key === 'Enter' || event.key === 'Escape') worldName.blur();
  });

  // One line, whatever the server's text holds.
  const oneLine = text => String(text).replace(/[\x00-\x1f\x7f]+/g, ' ').slice(0, 200);
  const whole = (value, most) => (Number.isSafeInteger(value) && value >= 0 && value <= most ? value : 0);
  // The kinds of WorldAnswer (world_link.cpp).
  const Answer = { entered: 0, queued: 1, refused: 2, notNow: 3, judging: 4 };
  // As the desktop's link (posix/world_link.cpp, WorldAnswerOf): only the
  // server's own JSON settles a game, entered or refused; a proxy's page,
  // a 5xx, 408, 429 or no answer at all leaves it in the outbox.
  async function answerOf(sent) {
    let response, body;
    try {
      response = await sent;
    } catch (error) {
      // The wait ran out: the server may still be judging the game.
      if (error && error.name === 'TimeoutError') return { kind: Answer.judging };
      return { kind: Answer.notNow, reason: 'the world server cannot be reached' };
    }
    const type = response.headers.get('Content-Type') || '';
    body = type.startsWith('application/json') ? await response.json().catch(() => null) : null;
    const ours = body !== null && typeof body === 'object' && !Array.isArray(body);
    if (!ours) body = {};
    const game = whole(body.game, Number.MAX_SAFE_INTEGER);
    if (ours && response.status === 201 && body.status === 'entered')
      return { kind: Answer.entered, game, total: whole(body.total, 2147483647), rank: whole(body.rank, 2147483647),
               structure: whole(body.structure, 6), allRank: whole(body.allRank, 2147483647) };
    if (ours && response.status === 202 && body.status === 'judging') return { kind: Answer.judging };
    // Queued, or held back on the server for any other reason of its own:
    // taken, its verdict still to come.
    if (ours && response.status === 202 && game > 0) return { kind: Answer.queued, game };
    const said = [body.reason, body.error].find(text => typeof text === 'string' && text !== '');
    // The game, its token or its name, which will never do, said by the
    // server itself; never a 404, which is a proxy's in the way.
    if (ours && said && [400, 403, 409, 413, 415, 422].includes(response.status))
      return { kind: Answer.refused, game, reason: oneLine(said) };
    return { kind: Answer.notNow, reason: ours && said ? oneLine(said) : 'the world server answered ' + response.status };
  }
  const ordinal = n => n + (n % 100 >= 11 && n % 100 <= 13 ? 'th' : ['th', 'st', 'nd', 'rd'][n % 10] || 'th');
  // In the words of the program's console (shell/world_games.cpp).
  function showAnswer(answer) {
    const game = 'game ' + answer.game;
    worldAnswer.textContent =
      answer.kind === Answer.entered ? game + ' entered the world tables: rank ' + answer.rank +
        (answer.structure > 0 ? ' of structure ' + answer.structure : '') +
        (answer.structure > 0 && answer.allRank > 0 ? ', ' + ordinal(answer.allRank) + ' of all' : '') +
        ', total ' + answer.total :
      answer.kind === Answer.queued ? game + ' queued for the world tables; it stays in the outbox until it is verified' :
      answer.kind === Answer.refused ? 'the world server refused the game: ' + answer.reason :
      answer.kind === Answer.judging ?
        'the game is still being judged; it stays in the outbox and its answer is asked for at the next start' :
      'the game could not be sent: ' + answer.reason + '; it stays in the outbox for the next start';
  }
  function sentOne() {
    if (--sending === 0) drained.splice(0).forEach(done => done());
  }

  Object.assign(page, {
    // The name field's name where the world server takes it, or ''.
    tableName() {
      return S.worldServer && isTableName(worldName.value) ? worldName.value : '';
    },
    async worldServer() {
      return page.newCString(await worldServer);
    },
    async takeChallenge(server, milliseconds) {
      try {
        const response = await fetch(server + '/api/challenges',
                                     { method: 'POST', signal: AbortSignal.timeout(Math.max(1, milliseconds)) });
        const body = await response.json();
        if (response.status !== 201 || !/^[!-~]{1,256}$/.test(body.token) || !/^[0-9a-f]{16}$/.test(body.seed))
          return 0;
        return page.newCString([body.token, body.seed, oneLine(body.expires || '')].join('\n'));
      } catch {
        return 0;
      }
    },
    // The game goes on: the answer waits in S.answers for takeAnswer.
    sendGame(server, token, name, bytes, tag, milliseconds) {
      ++sending;
      const query = '?token=' + encodeURIComponent(token) + '&name=' + encodeURIComponent(name);
      answerOf(fetch(server + '/api/games' + query, {
        method: 'POST', headers: { 'Content-Type': 'application/octet-stream' }, body: bytes,
        signal: AbortSignal.timeout(milliseconds) }))
        .then(answer => {
          answer.tag = tag;
          S.answers.push(answer);
          showAnswer(answer);
          page.emit('answer', answer);
          page.wakeUp();
        })
        .finally(sentOne);
    },
    takeAnswer(tagPointer, reasonPointer, numbersPointer) {
      const answer = S.answers.shift();
      if (!answer) return -1;
      ++S.answerLines;
      HEAP32[tagPointer >> 2] = page.newCString(answer.tag);
      HEAP32[reasonPointer >> 2] = page.newCString(answer.reason || '');
      HEAPF64.set([answer.game || 0, answer.total || 0, answer.rank || 0, answer.structure || 0,
                     answer.allRank || 0], numbersPointer >> 3);
      return answer.kind;
    },
    drainGames(milliseconds) {
      if (sending === 0) return Promise.resolve();
      return new Promise(done => {
        const timer = setTimeout(done, milliseconds);
        drained.push(() => { clearTimeout(timer); done(); });
      });
    },
    // Asked for a game that has no other name: without one, it is not sent.
    playerName() {
      if (isTableName(worldName.value)) return page.newCString(worldName.value);
      worldAnswer.textContent = 'the game is not sent to the world tables: it has no name (type one in the field)';
      ++S.answerLines;
      return 0;
    },
    // The server's recording of game `game`; null, or why not.
    async fetchRecording(game, limit, bytesPointer, lengthPointer) {
      let response;
      try {
        response = await fetch('../api/games/' + encodeURIComponent(game) + '/recording',
                               { cache: 'no-store', signal: AbortSignal.timeout(RecordingMilliseconds) });
        if (response.ok) {
          const bytes = new Uint8Array(await response.arrayBuffer());
          const length = Math.min(bytes.length, limit + 1);
          const pointer = _malloc(Math.max(length, 1));
          if (!pointer) return page.newCString('no memory for it');
          HEAPU8.set(bytes.subarray(0, length), pointer);
          HEAP32[bytesPointer >> 2] = pointer;
          HEAP32[lengthPointer >> 2] = length;
          return 0;
        }
      } catch (error) {
        return page.newCString('the world server cannot be reached (' + oneLine(error.message || error) + ')');
      }
      const body = await response.json().catch(() => ({}));
      return page.newCString(typeof body.error === 'string' ? oneLine(body.error)
                             : 'the world server answered ' + response.status);
    },
  });
})();

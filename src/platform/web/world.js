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

  // The program's exports answer once it runs.
  const runtime = page.when('runtime');
  let running = false;
  runtime.then(() => { running = true; });
  // As the game's own name entry takes them, and the tables (the program's
  // rule, web_main.cpp).
  const isTableName = name =>
    running && page.withBytes([name], (bytes, length) => _StakBlokIsWorldName(bytes, length)) === 1;
  function checkName() {
    if (!running) return;
    worldName.setCustomValidity(worldName.value === '' || isTableName(worldName.value) ? ''
                                : '1 to 24 printable ASCII characters');
  }
  try {
    worldName.value = localStorage.getItem(NameKey) || '';
  } catch {
    // No storage: the name lasts as long as the page.
  }
  runtime.then(checkName);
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
  // The program's answer (web_main.cpp): its kind and numbers, the line the
  // console prints of it, and its reason.
  function answerFrom(text) {
    const [kind, game, total, rank, structure, allRank, line, ...reason] = text.split('\n');
    return { kind: Number(kind), game: Number(game), total: Number(total), rank: Number(rank),
             structure: Number(structure), allRank: Number(allRank), line, reason: reason.join('\n') };
  }
  // The reply read with the browser's own JSON; what it means is the
  // program's to say, as the desktop's link's (WorldAnswerOf).
  async function answerOf(sent) {
    let response;
    try {
      response = await sent;
    } catch (error) {
      await runtime;
      return answerFrom(UTF8ToString(_StakBlokWorldSilence(error && error.name === 'TimeoutError' ? 1 : 0)));
    }
    const type = response.headers.get('Content-Type') || '';
    const body = type.startsWith('application/json') ? await response.json().catch(() => null) : null;
    const ours = body !== null && typeof body === 'object' && !Array.isArray(body);
    const text = name => (ours && typeof body[name] === 'string' ? body[name] : '');
    const number = name => (ours && typeof body[name] === 'number' ? body[name] : NaN);
    await runtime;
    return answerFrom(page.withBytes([text('status'), text('reason'), text('error')], (...texts) =>
      UTF8ToString(_StakBlokWorldAnswer(response.status, ours ? 1 : 0, ...texts, number('game'), number('total'),
                                        number('rank'), number('structure'), number('allRank')))));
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
          worldAnswer.textContent = answer.line;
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

// The page's half of the web backend (put before the program's own
// JavaScript): the text console, the canvas, keys, Web Audio, the data
// files fetched from beside the page, the program's own files (its file
// store) in IndexedDB, and the world server that may serve the page. The
// C++ half calls the functions of Module.stakblok.
'use strict';

var StakBlokDataFiles = ['STAKBLOK.SHP', 'STAKBLOK.FNT', 'STAKBLOK.DSC'];
// The key of the replays folder: each file stored under it is named in the
// developer console, for ?replay=NAME.
var StakBlokReplays = 'replays/';

Module.stakblok = (function () {
  const S = {
    events: [],        // key events not yet taken by the program
    wake: null,        // ends the program's current sleep
    tones: [],         // the tone log, in the lines the desktop's --tones writes
    scheduled: [],     // [audio time, frequency, seconds] of every tone put on the audio clock
    presents: 0,       // pictures put on the canvas
    firstPresentAt: 0, // performance.now() of the first one
    lastPresentAt: 0,  // performance.now() of the last one
    lastKeyAt: 0,      // and of the last key press
    keysAlone: false,  // the program waits for a key and nothing else, no key given since
    screenShown: false,
    ended: false,
    held: new Map(),   // the releases of the locks held, by handle
    locks: 0,          // handles given so far
    storageNoted: false,
    storageBroken: false,  // a store failed: this tab's files are those in its memory
    refused: false,    // a recording to play back was refused: its line is all there is to say
    audio: null,
    audioResting: false,  // suspended by the page itself, for want of tones
    audioWaking: false,   // resumed by the page itself, the browser not yet running it
    restTimer: 0,
    toneQueue: [],     // tones not yet on the audio clock
    audioBase: undefined,
    worldServer: null, // the world server that serves the page, '' for none; null until known
    answers: [],       // the world server's answers not yet taken by the program
    sending: 0,        // games sent to it and not yet answered
    drained: [],       // what waits for the last of them
    answerLines: 0,    // lines the program is about to print that the answer line shows already
    padPolling: false, // a gamepad is read at every animation frame (input.js)
    nameEntry: -1,     // characters typed at the game's high-score name entry; -1 while it is not shown
    nameTyping: [],    // the name field's keys still to type at the entry, Enter last
    forcedShape: false,  // the command tail forces a shape: no game is played for the world tables
  };
  const consoleText = document.getElementById('console');
  const canvas = document.getElementById('screen');
  const notice = document.getElementById('notice');
  const worldName = document.getElementById('world-name');
  const worldAnswer = document.getElementById('world-answer');
  // Only ever written whole from memory (and read back by the tests): kept
  // in memory, so that neither costs a trip to the GPU.
  const context2d = canvas.getContext('2d', { alpha: false, willReadFrequently: true });

  // The data files are fetched while the program itself loads.
  const dataFetched = Promise.all(StakBlokDataFiles.map(name =>
    fetch(name).then(response => (response.ok ? response.arrayBuffer() : null)).catch(() => null)));

  // The program's files; null when the browser refuses storage.
  const database = new Promise(resolve => {
    let request;
    try {
      request = indexedDB.open('stakblok', 1);
    } catch (error) {
      noteStorage(error);
      resolve(null);
      return;
    }
    request.onupgradeneeded = () => request.result.createObjectStore('files');
    request.onsuccess = () => resolve(request.result);
    request.onerror = () => { noteStorage(request.error); resolve(null); };
    request.onblocked = () => { noteStorage('another tab holds an older version open'); resolve(null); };
  });

  function showNotice(text) {
    notice.textContent = text;
    notice.style.display = 'block';
  }
  // A line more under what the notice already says.
  function addNotice(text) {
    showNotice(notice.style.display === 'block' && notice.textContent ? notice.textContent + '\n' + text : text);
  }

  function noteStorage(reason) {
    if (S.storageNoted) return;
    S.storageNoted = true;
    const why = reason && reason.message ? reason.message : String(reason || 'refused');
    showNotice('This browser does not store the scores (' + why + '): the game plays on, ' +
               'but its tables last only until the page is closed.');
  }

  // The text console: what the program writes before the graphics start
  // (ConsoleWrite), and whatever else goes to its standard output.
  function consoleWrite(text) {
    consoleText.textContent += text;
  }
  function consoleByte(byte) {
    if (byte !== null && byte !== undefined) consoleWrite(String.fromCharCode(byte));
  }
  // Once the graphics are on, the lines of the standard output (a played
  // back game's verdict) and of the error output are shown as notices.
  function noticeLines(log) {
    let line = '';
    return byte => {
      if (byte === null || byte === undefined) return;
      if (!S.screenShown) { consoleByte(byte); return; }
      if (byte === 10) {
        log(line);
        // What the program prints of the world games is on the answer
        // line already.
        if (S.answerLines > 0) --S.answerLines;
        else addNotice(line);
        line = '';
      } else {
        line += String.fromCharCode(byte);
      }
    };
  }
  const outputByte = noticeLines(line => console.log(line));
  const errorByte = noticeLines(line => console.warn(line));

  function newCString(text) {
    const size = lengthBytesUTF8(text) + 1;
    const pointer = _malloc(size);
    stringToUTF8(text, pointer, size);
    return pointer;
  }

  // How late a timer may fire on a busy machine.
  const TimerSlackMilliseconds = 8;
  const channel = new MessageChannel();
  let yielded = [];
  channel.port1.onmessage = () => {
    const waiting = yielded;
    yielded = [];
    waiting.forEach(resume => resume());
  };
  function yieldAtOnce() {
    return new Promise(resume => {
      yielded.push(resume);
      channel.port2.postMessage(0);
    });
  }

  // A key given (or an answer come): the program is no longer merely
  // waiting.
  function wakeUp() {
    S.keysAlone = false;
    if (S.wake) S.wake();
  }

  function flags(event) {
    return (event.shiftKey ? 'S' : '') + (event.ctrlKey ? 'C' : '') + (event.altKey ? 'A' : '') +
           (event.metaKey ? 'M' : '') + (event.getModifierState && event.getModifierState('NumLock') ? 'N' : '');
  }

  // Keys the browser would otherwise act on while the page has focus.
  const keptFromBrowser = new Set(['F1', 'F2', 'ArrowUp', 'ArrowDown', 'ArrowLeft', 'ArrowRight', 'Backspace', 'Tab',
                                   'Space']);

  function startAudio() {
    // Sound is allowed only after a gesture: the first key makes it.
    try {
      if (!S.audio) {
        const AudioContextType = window.AudioContext || window.webkitAudioContext;
        if (!AudioContextType) return;
        S.audio = new AudioContextType();
        S.gain = S.audio.createGain();
        S.gain.gain.value = 0.12;
        S.gain.connect(S.audio.destination);
        // The browser's first oscillator takes some milliseconds to make,
        // longer than a short tone: one silent one now, so that the first
        // tone of the game comes on time.
        const silence = S.audio.createGain();
        silence.gain.value = 0;
        silence.connect(S.audio.destination);
        const warmUp = S.audio.createOscillator();
        warmUp.type = 'square';
        warmUp.connect(silence);
        warmUp.start();
        warmUp.stop(S.audio.currentTime + 0.01);
        restAudioLater(0);
      }
      if (S.audio.state === 'suspended' && !S.audioResting) S.audio.resume();
    } catch (error) {
      console.warn('StakBlok: no sound: ' + error);
    }
  }

  // A running audio context costs CPU even in silence, and the game is
  // mostly silent: it is suspended a while after the last tone and resumed
  // for the next (the page may, once a key has been pressed).
  const AudioRestMilliseconds = 2000;
  function restAudioLater(untilAudioTime) {
    clearTimeout(S.restTimer);
    const wait = Math.max(0, untilAudioTime - S.audio.currentTime) * 1000 + AudioRestMilliseconds;
    S.restTimer = setTimeout(() => {
      if (S.audio.state !== 'running') return;
      S.audioResting = true;
      S.audioBase = undefined;
      S.audio.suspend();
    }, wait);
  }

  function scheduleTones() {
    const audio = S.audio, tones = S.toneQueue;
    S.toneQueue = [];
    if (S.audioResting) {
      // Its clock stands until it runs again; the tones keep their spacing
      // on it, the first coming as soon as it runs.
      S.audioResting = false;
      S.audioWaking = true;
      audio.resume().finally(() => { S.audioWaking = false; });
    } else if (audio.state !== 'running' && !S.audioWaking) {
      // Not allowed to sound (no key yet) or closed. Tones that come while
      // the page's own resume is under way are scheduled all the same: a
      // busy browser takes a while to wake its audio, and they would be lost.
      return;
    }
    for (const [frequency, start, seconds, now] of tones) {
      // Game time to audio time: one offset for a run of tones, so that
      // back-to-back tones meet at the sample; set anew when one would be late.
      if (S.audioBase === undefined || start + S.audioBase < audio.currentTime + 0.005)
        S.audioBase = audio.currentTime + 0.03 - now;
      const at = start + S.audioBase;
      const oscillator = audio.createOscillator();
      oscillator.type = 'square';
      oscillator.frequency.value = frequency;
      oscillator.connect(S.gain);
      oscillator.start(at);
      oscillator.stop(at + seconds);
      S.scheduled.push([at, frequency, seconds]);
      restAudioLater(at + seconds);
    }
  }

  function toggleFullscreen() {
    if (document.fullscreenElement) document.exitFullscreen();
    else if (document.documentElement.requestFullscreen) document.documentElement.requestFullscreen().catch(() => {});
  }

  // The page's text fields take their own keys (the world name; the touch
  // panel's field hands on what it is given itself, input.js).
  const isField = target => target instanceof HTMLInputElement;
  window.addEventListener('keydown', event => {
    if (isField(event.target)) return;
    startAudio();
    if (keptFromBrowser.has(event.code)) event.preventDefault();
    if (S.ended) return;
    if (event.altKey && (event.code === 'Enter' || event.code === 'NumpadEnter')) {
      event.preventDefault();
      if (!event.repeat) toggleFullscreen();
      return;
    }
    // The game makes its own repeats, at the PC keyboard's pace.
    if (event.repeat) return;
    S.lastKeyAt = event.timeStamp;  // when the key was pressed, on the clock of performance.now()
    S.events.push(['D', flags(event), event.timeStamp, event.code, event.key].join('\t'));
    wakeUp();
  }, true);
  window.addEventListener('keyup', event => {
    if (isField(event.target)) return;
    if (keptFromBrowser.has(event.code)) event.preventDefault();
    S.events.push(['U', flags(event), event.timeStamp, event.code, event.key].join('\t'));
    wakeUp();
  }, true);
  // Keys held as the window, or the game, loses the focus are let go.
  function keysLost() {
    S.events.push(['B', '', performance.now(), '', ''].join('\t'));
    wakeUp();
  }
  window.addEventListener('blur', keysLost);

  // --- The program's files (the FileStore of backend.cpp) ----------------
  // Each file is kept under its key, its path relative to the game's folder
  // (store_key.h), its bytes an ArrayBuffer: in IndexedDB for the site, so
  // that a tab reads what any tab wrote, and in `memory`, the files this tab
  // has read or written. Should the browser refuse storage, or a store fail,
  // memory is all there is from then on: the tab keeps its files for the
  // rest of its life. A folder is one that holds files; one this tab made
  // is marked in memory alone, as an empty folder keeps nothing.
  const memory = new Map();
  const FolderMark = 'folder';
  // The answers of the store to the program (backend.cpp).
  const Store = { done: 0, missing: 1, exists: 2, folder: 3, failed: 4 };

  const isRoot = key => key === '' || key === '/';
  // What the keys of a folder's files begin with.
  const within = key => (isRoot(key) ? key : key + '/');
  function folderOf(key) {
    const slash = key.lastIndexOf('/');
    return slash < 0 ? '' : slash === 0 ? '/' : key.slice(0, slash);
  }
  // The keys that begin with `prefix` (one of within's): '0' follows '/'.
  const keysFrom = prefix =>
    (prefix === '' ? undefined : IDBKeyRange.bound(prefix, prefix.slice(0, -1) + '0', false, true));

  function asked(request) {
    return new Promise((done, fail) => {
      request.onsuccess = () => done(request.result);
      request.onerror = () => fail(request.error);
    });
  }

  // The files as one transaction of IndexedDB sees them; what it changes
  // goes into `changed`, for memory once the transaction has completed.
  function storedFiles(files, changed) {
    return {
      async get(key) {
        const value = await asked(files.get(key));
        // Another tab may have written it, or removed it.
        if (value instanceof ArrayBuffer) memory.set(key, value);
        else if (memory.get(key) instanceof ArrayBuffer) memory.delete(key);
        return value;
      },
      put(key, bytes) {
        changed.push([key, bytes]);
        return asked(files.put(bytes, key));
      },
      remove(key) {
        changed.push([key, null]);
        return asked(files.delete(key));
      },
      keysUnder: prefix => asked(files.getAllKeys(keysFrom(prefix))),
      anyUnder: async prefix => (await asked(files.getKey(keysFrom(prefix)))) !== undefined,
    };
  }
  const memoryFiles = {
    get: key => memory.get(key),
    put(key, bytes) { memory.set(key, bytes); },
    remove(key) { memory.delete(key); },
    keysUnder: prefix =>
      [...memory.keys()].filter(key => key.startsWith(prefix) && memory.get(key) instanceof ArrayBuffer),
    anyUnder: prefix => [...memory.keys()].some(key => key.startsWith(prefix)),
  };

  // What the program asks of the store, on either of them.
  async function isFolderIn(files, key) {
    return isRoot(key) || memory.get(key) === FolderMark || files.anyUnder(within(key));
  }
  const isFileThere = async (files, key) => (await files.get(key)) instanceof ArrayBuffer;
  const fileOperations = {
    async read(files, key) {
      const value = await files.get(key);
      return value instanceof ArrayBuffer ? value : null;
    },
    async write(files, key, bytes, replace) {
      if (await isFileThere(files, key)) {
        if (!replace) return Store.exists;
      } else if (await isFolderIn(files, key)) {
        return Store.folder;
      } else if (!(await isFolderIn(files, folderOf(key)))) {
        return Store.missing;
      }
      await files.put(key, bytes);
      return Store.done;
    },
    async mayWrite(files, key) {
      if (await isFileThere(files, key)) return Store.done;
      if (await isFolderIn(files, key)) return Store.folder;
      return (await isFolderIn(files, folderOf(key))) ? Store.done : Store.missing;
    },
    async list(files, key) {
      if (!(await isFolderIn(files, key))) return null;
      const prefix = within(key);
      return (await files.keysUnder(prefix)).map(name => name.slice(prefix.length))
                                             .filter(name => name !== '' && !name.includes('/'));
    },
    async remove(files, key) {
      if (!(await isFileThere(files, key))) return Store.missing;
      await files.remove(key);
      return Store.done;
    },
    async makeFolder(files, key) {
      if (await isFileThere(files, key)) return Store.exists;
      if (await isFolderIn(files, key)) return Store.folder;
      if (!(await isFolderIn(files, folderOf(key)))) return Store.missing;
      memory.set(key, FolderMark);
      return Store.done;
    },
  };

  // `operation` on the stored files in one transaction of IndexedDB (a
  // write stored durably before it is answered), or on this tab's memory
  // when the browser refuses storage or a store has failed. Its answer, and
  // what it changed in IndexedDB.
  async function onFiles(mode, operation) {
    const db = await database;
    if (db && !S.storageBroken) {
      let transaction = null;
      try {
        transaction = db.transaction('files', mode, { durability: mode === 'readwrite' ? 'strict' : 'default' });
        const completed = new Promise((done, fail) => {
          transaction.oncomplete = done;
          transaction.onabort = () => fail(transaction.error || new DOMException('a store was given up', 'AbortError'));
        });
        completed.catch(() => {});
        const changed = [];
        const answer = await operation(storedFiles(transaction.objectStore('files'), changed));
        await completed;
        changed.forEach(([key, bytes]) => (bytes ? memory.set(key, bytes) : memory.delete(key)));
        return { answer, changed };
      } catch (error) {
        try {
          if (transaction) transaction.abort();
        } catch {
          // Already ended.
        }
        S.storageBroken = true;
        noteStorage(error);
      }
    }
    return { answer: await operation(memoryFiles), changed: [] };
  }

  // The Web Lock of `name`, across the tabs of the site; its release, or
  // null where there is no lock.
  function takeLock(name, exclusive) {
    if (!navigator.locks) return Promise.resolve(null);
    return new Promise(acquired => {
      navigator.locks.request(name, { mode: exclusive ? 'exclusive' : 'shared' },
                              () => new Promise(done => acquired(done)))
        .catch(() => acquired(null));
    });
  }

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
    // For the page's other parts (tables.js).
    document.dispatchEvent(new CustomEvent('stakblok:world', { detail: server }));
  });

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
  worldName.addEventListener('focus', keysLost);
  worldName.addEventListener('keydown', event => {
    if (event.key === 'Enter' || event.key === 'Escape') worldName.blur();
  });

  // The next key of the name being typed at the entry, pressed and let go.
  function typeNameKey(at) {
    const key = S.nameTyping.shift();
    const code = key === 'Enter' ? 'Enter' : '';
    S.events.push(['D', '', at, code, key].join('\t'), ['U', '', at, code, key].join('\t'));
    wakeUp();
  }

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
    if (--S.sending === 0) S.drained.splice(0).forEach(done => done());
  }

  // The program ends by unwinding its stack with an ExitStatus; after a
  // wait that the browser resumed, nothing catches it on the way out.
  const isExit = thrown => thrown && thrown.name === 'ExitStatus';
  window.addEventListener('error', event => { if (isExit(event.error)) event.preventDefault(); });
  window.addEventListener('unhandledrejection', event => { if (isExit(event.reason)) event.preventDefault(); });

  Module.preRun = Module.preRun || [];
  Module.preRun.push(() => {
    FS.init(() => null, outputByte, errorByte);
    // The page's folder: the data files lie beside the page, so they are
    // found in the current directory at once. The keys of the stored files
    // are their paths relative to it (store_key.h): it must not move.
    FS.mkdir('/stakblok');
    FS.chdir('/stakblok');
    addRunDependency('stakblok-data');
    dataFetched.then(buffers => {
      buffers.forEach((buffer, i) => { if (buffer) FS.writeFile(StakBlokDataFiles[i], new Uint8Array(buffer)); });
      removeRunDependency('stakblok-data');
    });
  });

  return {
    state: S,
    // For keep.js, which stores beside the program.
    files: { database, takeLock },
    commandTail() {
      // A malformed escape is taken as it stands rather than ending the page.
      let tail = location.search.slice(1).replace(/\+/g, ' ');
      try {
        tail = decodeURIComponent(tail);
      } catch {
      }
      return newCString(tail);
    },
    // A key of the page's own controls (input.js: the touch buttons, the
    // text field, a gamepad), handed to the program as the keyboard's are:
    // `code` and `key` as a KeyboardEvent's, `at` on performance.now().
    // Sound is started at a release too: a touch allows it only as it ends.
    // Enter on the game's empty name entry, which the game ignores, types
    // the world name field's name there instead (a key at a time, as the
    // entry takes them), so that a player with a pad or a phone gives the
    // name once for both tables; the keyboard's own Enter is left as it is.
    pageKey(down, code, key, at = performance.now()) {
      startAudio();
      if (S.ended) return;
      if (down) S.lastKeyAt = at;
      if (down && key === 'Enter' && S.nameEntry === 0 && S.nameTyping.length === 0 && S.worldServer &&
          isTableName(worldName.value)) {
        S.nameTyping = [...worldName.value, 'Enter'];
        typeNameKey(at);
        return;
      }
      S.events.push([down ? 'D' : 'U', '', at, code, key].join('\t'));
      wakeUp();
    },
    // From the game: its name entry waits with `typed` characters, or has
    // closed (-1).
    nameEntry(typed) {
      S.nameEntry = typed;
      if (typed < 0) S.nameTyping = [];
      else if (S.nameTyping.length > 0) typeNameKey(performance.now());
    },
    takeKeyEvents() {
      if (S.events.length === 0) return 0;
      const text = S.events.join('\n');
      S.events = [];
      return newCString(text);
    },
    // Yields to the browser for `milliseconds`, or less when a key comes.
    // A timer may fire some milliseconds late, which a tone must not: a
    // precise sleep leaves the timer early and yields through messages,
    // which come back at once, for the rest.
    async sleep(milliseconds, precise, keysAlone) {
      S.keysAlone = keysAlone && S.events.length === 0;
      const until = performance.now() + milliseconds;
      let woken = false;
      const timerMilliseconds = precise ? milliseconds - TimerSlackMilliseconds : milliseconds;
      if (timerMilliseconds > 0) {
        await new Promise(resolve => {
          const timer = setTimeout(() => { S.wake = null; resolve(); }, timerMilliseconds);
          S.wake = () => { clearTimeout(timer); S.wake = null; woken = true; resolve(); };
        });
      }
      if (!precise) return;
      S.wake = () => { woken = true; };
      while (!woken && performance.now() < until) await yieldAtOnce();
      S.wake = null;
    },
    consoleWrite,
    consoleClear() {
      consoleText.textContent = '';
    },
    showScreen() {
      S.screenShown = true;
      consoleText.style.display = 'none';
      canvas.style.display = 'block';
    },
    present(pointer) {
      const pixels = new Uint8ClampedArray(HEAPU8.buffer, pointer, 320 * 200 * 4);
      context2d.putImageData(new ImageData(pixels, 320, 200), 0, 0);
      if (S.presents === 0) S.firstPresentAt = performance.now();
      S.presents++;
      S.lastPresentAt = performance.now();
    },
    // A tone is put on the audio clock once the program yields, so that
    // making it never holds up the program between two tones.
    tone(frequency, start, seconds, now, logLine) {
      S.tones.push(logLine);
      if (!S.audio) return;
      S.toneQueue.push([frequency, start, seconds, now]);
      if (S.toneQueue.length === 1) queueMicrotask(scheduleTones);
    },
    setTitle(text) {
      document.title = text;
    },
    ended(failed) {
      S.ended = true;
      document.title = 'StakBlok (ended)';
      if (S.refused) return;
      const text = 'StakBlok has ended. Reload the page to start it again.';
      if (failed || !S.screenShown) consoleWrite('\n' + text + '\n');
      else addNotice(text);
    },
    // The file store's operations, by key (backend.cpp).
    async readFile(key, limit, bytesPointer, lengthPointer) {
      const bytes = (await onFiles('readonly', files => fileOperations.read(files, key))).answer;
      if (!bytes) return Store.missing;
      const length = Math.min(bytes.byteLength, limit + 1);
      const pointer = _malloc(Math.max(length, 1));
      if (!pointer) return Store.failed;
      HEAPU8.set(new Uint8Array(bytes, 0, length), pointer);
      HEAP32[bytesPointer >> 2] = pointer;
      HEAP32[lengthPointer >> 2] = length;
      return Store.done;
    },
    async writeFile(key, bytes, replace) {
      const written = await onFiles('readwrite', files => fileOperations.write(files, key, bytes.buffer, replace));
      const name = key.slice(StakBlokReplays.length);
      if (written.changed.length > 0 && key.startsWith(StakBlokReplays) && !name.includes('/'))
        console.info('StakBlok: recorded ' + name + ', watch it with ?replay=' + name);
      return written.answer;
    },
    async mayWriteFile(key) {
      return (await onFiles('readonly', files => fileOperations.mayWrite(files, key))).answer;
    },
    // The names, each followed by '/', which no name holds.
    async listFolder(key) {
      const names = (await onFiles('readonly', files => fileOperations.list(files, key))).answer;
      return names ? newCString(names.map(name => name + '/').join('')) : 0;
    },
    async removeFile(key) {
      return (await onFiles('readwrite', files => fileOperations.remove(files, key))).answer;
    },
    async makeFolder(key) {
      return (await onFiles('readonly', files => fileOperations.makeFolder(files, key))).answer;
    },
    async isFolder(key) {
      return (await onFiles('readonly', files => isFolderIn(files, key))).answer;
    },
    // Only a lock: what is written is stored already.
    async lock(key, exclusive) {
      const handle = ++S.locks;
      S.held.set(handle, await takeLock(key, exclusive));
      return handle;
    },
    unlock(handle) {
      const release = S.held.get(handle);
      S.held.delete(handle);
      if (release) release();
    },
    // The NAME of ?replay=NAME (or of ?opened=NAME), or none.
    replayName(parameter) {
      const name = new URLSearchParams(location.search).get(parameter);
      return name === null ? 0 : newCString(name);
    },
    refused() {
      S.refused = true;
    },
    staysLocal() {
      S.forcedShape = true;
      addNotice('Every piece is the shape after "?" in the address: these games stay local and do not enter ' +
                'the world tables.');
    },
    // --- The world link (world_link.cpp) ---
    async worldServer() {
      return newCString(await worldServer);
    },
    async takeChallenge(server, milliseconds) {
      try {
        const response = await fetch(server + '/api/challenges',
                                     { method: 'POST', signal: AbortSignal.timeout(Math.max(1, milliseconds)) });
        const body = await response.json();
        if (response.status !== 201 || !/^[!-~]{1,256}$/.test(body.token) || !/^[0-9a-f]{16}$/.test(body.seed))
          return 0;
        return newCString([body.token, body.seed, oneLine(body.expires || '')].join('\n'));
      } catch {
        return 0;
      }
    },
    // The game goes on: the answer waits in S.answers for takeAnswer.
    sendGame(server, token, name, bytes, tag, milliseconds) {
      ++S.sending;
      const query = '?token=' + encodeURIComponent(token) + '&name=' + encodeURIComponent(name);
      answerOf(fetch(server + '/api/games' + query, {
        method: 'POST', headers: { 'Content-Type': 'application/octet-stream' }, body: bytes,
        signal: AbortSignal.timeout(milliseconds) }))
        .then(answer => {
          answer.tag = tag;
          S.answers.push(answer);
          showAnswer(answer);
          document.dispatchEvent(new CustomEvent('stakblok:answer', { detail: answer }));
          wakeUp();
        })
        .finally(sentOne);
    },
    takeAnswer(tagPointer, reasonPointer, numbersPointer) {
      const answer = S.answers.shift();
      if (!answer) return -1;
      ++S.answerLines;
      HEAP32[tagPointer >> 2] = newCString(answer.tag);
      HEAP32[reasonPointer >> 2] = newCString(answer.reason || '');
      HEAPF64.set([answer.game || 0, answer.total || 0, answer.rank || 0, answer.structure || 0,
                     answer.allRank || 0], numbersPointer >> 3);
      return answer.kind;
    },
    drainGames(milliseconds) {
      if (S.sending === 0) return Promise.resolve();
      return new Promise(done => {
        const timer = setTimeout(done, milliseconds);
        S.drained.push(() => { clearTimeout(timer); done(); });
      });
    },
    // Asked for a game that has no other name: without one, it is not sent.
    playerName() {
      if (isTableName(worldName.value)) return newCString(worldName.value);
      worldAnswer.textContent = 'the game is not sent to the world tables: it has no name (type one in the field)';
      ++S.answerLines;
      return 0;
    },
    // The ID of ?game=ID, or none.
    worldGame() {
      const game = new URLSearchParams(location.search).get('game');
      return game === null ? 0 : newCString(game);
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
          if (!pointer) return newCString('no memory for it');
          HEAPU8.set(bytes.subarray(0, length), pointer);
          HEAP32[bytesPointer >> 2] = pointer;
          HEAP32[lengthPointer >> 2] = length;
          return 0;
        }
      } catch (error) {
        return newCString('the world server cannot be reached (' + oneLine(error.message || error) + ')');
      }
      const body = await response.json().catch(() => ({}));
      return newCString(typeof body.error === 'string' ? oneLine(body.error)
                        : 'the world server answered ' + response.status);
    },
  };
})();

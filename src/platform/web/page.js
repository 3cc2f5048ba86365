// The page's half of the web backend, its core (put first, before the
// program's own JavaScript and the page's other scripts): the one
// namespace, Module.stakblok, that the C++ half calls and the scripts
// share, their shared state, and the hooks through which the scripts hear
// of one another. Each script adds the calls of its own concern to the
// namespace and reaches another's only when called, never as it loads: so
// that, this one first, their order is free.
'use strict';

Module.stakblok = (function () {
  const S = {
    events: [],        // key events not yet taken by the program (page_keys.js)
    wake: null,        // ends the program's current sleep
    tones: [],         // the tone log, in the lines the desktop's --tones writes (audio.js)
    scheduled: [],     // [audio time, frequency, seconds] of every tone put on the audio clock
    presents: 0,       // pictures put on the canvas (screen.js)
    firstPresentAt: 0, // performance.now() of the first one
    lastPresentAt: 0,  // performance.now() of the last one
    lastKeyAt: 0,      // and of the last key press
    keysAlone: false,  // the program waits for a key and nothing else, no key given since
    screenShown: false,
    ended: false,
    storageBroken: false,  // a store failed: this tab's files are those in its memory (store.js)
    refused: false,    // a recording to play back was refused: its line is all there is to say
    worldServer: null, // the world server that serves the page, '' for none; null until known (world.js)
    answers: [],       // the world server's answers not yet taken by the program
    answerLines: 0,    // lines the program is about to print that the answer line shows already
    padPolling: false, // a gamepad is read at every animation frame (input.js)
    nameEntry: -1,     // characters typed at the game's high-score name entry; -1 while it is not shown
    nameTyping: [],    // the name field's keys still to type at the entry, Enter last
    forcedShape: false,  // the command tail forces a shape: no game is played for the world tables
    listed: null,      // the stored recordings listed for the first time (keep.js)
  };

  // The hooks. Those that come again and again, each listener called in
  // turn: preRun() as the program is about to start, fileWritten(key,
  // answer) after each write of the program's, ended(failed), answer(answer)
  // for each game the world server answered.
  const listeners = new Map();
  // Those that come once, with their value, to whoever asks before or
  // after: 'store' (the IndexedDB database, or null where the browser
  // refuses storage), 'world' (the world server's address, '' for none),
  // 'runtime' (the program's exports, web_main.cpp's rules among them, may
  // be called).
  const once = new Map();
  function settled(name) {
    if (!once.has(name)) {
      let settle;
      const promise = new Promise(done => { settle = done; });
      once.set(name, { promise, settle });
    }
    return once.get(name);
  }

  const page = {
    state: S,
    // The key of the replays folder: each file stored under it is named in
    // the developer console, for ?replay=NAME.
    ReplaysFolder: 'replays/',
    on(name, listener) {
      if (!listeners.has(name)) listeners.set(name, []);
      listeners.get(name).push(listener);
    },
    emit(name, ...values) {
      (listeners.get(name) || []).forEach(listener => listener(...values));
    },
    when: name => settled(name).promise,
    settle(name, value) {
      settled(name).settle(value);
    },
    // `call` with each of `parts` (strings, as UTF-8, or bytes) in the
    // program's memory as a pointer and a length, let go after; its
    // answer, or null when there is no memory for them.
    withBytes(parts, call) {
      const arrays = parts.map(part =>
        (typeof part === 'string' ? new TextEncoder().encode(part) : new Uint8Array(part)));
      const pointer = _malloc(Math.max(1, arrays.reduce((sum, array) => sum + array.length, 0)));
      if (!pointer) return null;
      try {
        const handed = [];
        let at = pointer;
        arrays.forEach(array => {
          HEAPU8.set(array, at);
          handed.push(at, array.length);
          at += array.length;
        });
        return call(...handed);
      } finally {
        _free(pointer);
      }
    },
    newCString(text) {
      const size = lengthBytesUTF8(text) + 1;
      const pointer = _malloc(size);
      stringToUTF8(text, pointer, size);
      return pointer;
    },
    // A key given (or an answer come): the program is no longer merely
    // waiting.
    wakeUp() {
      S.keysAlone = false;
      if (S.wake) S.wake();
    },
    // --- What the address asks for (web_main.cpp) ---
    commandTail() {
      // A malformed escape is taken as it stands rather than ending the page.
      let tail = location.search.slice(1).replace(/\+/g, ' ');
      try {
        tail = decodeURIComponent(tail);
      } catch {
      }
      return page.newCString(tail);
    },
    // The NAME of ?replay=NAME (or of ?opened=NAME, or the ID of ?game=ID),
    // or none.
    replayName(parameter) {
      const name = new URLSearchParams(location.search).get(parameter);
      return name === null ? 0 : page.newCString(name);
    },
    worldGame() {
      return page.replayName('game');
    },
    refused() {
      S.refused = true;
    },
  };

  // The program ends by unwinding its stack with an ExitStatus; after a
  // wait that the browser resumed, nothing catches it on the way out.
  const isExit = thrown => thrown && thrown.name === 'ExitStatus';
  window.addEventListener('error', event => { if (isExit(event.error)) event.preventDefault(); });
  window.addEventListener('unhandledrejection', event => { if (isExit(event.reason)) event.preventDefault(); });

  Module.preRun = Module.preRun || [];
  Module.preRun.push(() => page.emit('preRun'));
  Module.onRuntimeInitialized = () => page.settle('runtime');
  return page;
})();

// The page's half of the web backend (put before the program's own
// JavaScript): the text console, the canvas, keys, Web Audio, the data
// files fetched from beside the page, and the score file and the recorded
// games in IndexedDB. The C++ half calls the functions of Module.stakblok.
'use strict';

var StakBlokDataFiles = ['STAKBLOK.SHP', 'STAKBLOK.FNT', 'STAKBLOK.DSC'];
var StakBlokScoreFile = 'STAKBLOK.HSC';
// The replays folder beside the score file: each recording is stored under
// this and its file name.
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
    screenShown: false,
    ended: false,
    held: {},          // the locks held (score file, replays folder), by handle
    locks: 0,          // handles given so far
    storageNoted: false,
    storageBroken: false,  // a store failed: this tab's files are the ones to keep
    refused: false,    // a recording to play back was refused: its line is all there is to say
    audio: null,
    audioResting: false,  // suspended by the page itself, for want of tones
    restTimer: 0,
    toneQueue: [],     // tones not yet on the audio clock
    audioBase: undefined,
  };
  const consoleText = document.getElementById('console');
  const canvas = document.getElementById('screen');
  const notice = document.getElementById('notice');
  // Only ever written whole from memory (and read back by the tests): kept
  // in memory, so that neither costs a trip to the GPU.
  const context2d = canvas.getContext('2d', { alpha: false, willReadFrequently: true });

  // The data files are fetched while the program itself loads.
  const dataFetched = Promise.all(StakBlokDataFiles.map(name =>
    fetch(name).then(response => (response.ok ? response.arrayBuffer() : null)).catch(() => null)));

  // The score file's store; null when the browser refuses storage.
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
        addNotice(line);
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

  function wakeUp() {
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
      audio.resume();
    } else if (audio.state !== 'running') {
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

  window.addEventListener('keydown', event => {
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
    if (keptFromBrowser.has(event.code)) event.preventDefault();
    S.events.push(['U', flags(event), event.timeStamp, event.code, event.key].join('\t'));
    wakeUp();
  }, true);
  window.addEventListener('blur', () => {
    S.events.push(['B', '', performance.now(), '', ''].join('\t'));
    wakeUp();
  });

  function readStored() {
    return database.then(db => {
      if (!db || S.storageBroken) return null;
      return new Promise(resolve => {
        try {
          const request = db.transaction('files', 'readonly').objectStore('files').get(StakBlokScoreFile);
          request.onsuccess = () => resolve(request.result ? new Uint8Array(request.result) : new Uint8Array(0));
          request.onerror = () => { noteStorage(request.error); resolve(null); };
        } catch (error) {
          noteStorage(error);
          resolve(null);
        }
      });
    });
  }

  // The names of the stored recordings, and the bytes of those not in
  // `known`; null when there is nothing to go by.
  function readStoredRecordings(known) {
    return database.then(db => {
      if (!db || S.storageBroken) return null;
      return new Promise(resolve => {
        try {
          const files = db.transaction('files', 'readonly').objectStore('files');
          const request = files.getAllKeys(IDBKeyRange.bound(StakBlokReplays, StakBlokReplays + '\uffff'));
          request.onerror = () => { noteStorage(request.error); resolve(null); };
          request.onsuccess = () => {
            const names = request.result.map(key => key.slice(StakBlokReplays.length)).filter(isRecordingName);
            const fetched = [];
            const wanted = names.filter(name => !known.has(name));
            let answered = 0;
            if (wanted.length === 0) resolve({ names, fetched });
            wanted.forEach(name => {
              const get = files.get(StakBlokReplays + name);
              get.onerror = () => { noteStorage(get.error); resolve(null); };
              get.onsuccess = () => {
                if (get.result) fetched.push([name, new Uint8Array(get.result)]);
                if (++answered === wanted.length) resolve({ names, fetched });
              };
            });
          };
        } catch (error) {
          noteStorage(error);
          resolve(null);
        }
      });
    });
  }

  // Stores [key, bytes] pairs and deletes keys, all in one transaction;
  // whether they were.
  function store(puts, deletes = []) {
    return database.then(db => {
      if (!db) return false;
      return new Promise(resolve => {
        try {
          const transaction = db.transaction('files', 'readwrite', { durability: 'strict' });
          const files = transaction.objectStore('files');
          puts.forEach(put => files.put(put[1].slice().buffer, put[0]));
          deletes.forEach(key => files.delete(key));
          transaction.oncomplete = () => resolve(true);
          transaction.onerror = transaction.onabort = () => {
            S.storageBroken = true;
            noteStorage(transaction.error);
            resolve(false);
          };
        } catch (error) {
          S.storageBroken = true;
          noteStorage(error);
          resolve(false);
        }
      });
    });
  }

  // A recording's file name: one name in the folder, as the program writes them.
  function isRecordingName(name) {
    return /^[^/]+\.sbr$/.test(name);
  }
  function isFolder(path) {
    try {
      return FS.isDir(FS.stat(path).mode);
    } catch (error) {
      return false;
    }
  }
  // A file's bytes, or null when there is none.
  function fileIfThere(path) {
    try {
      return FS.readFile(path);
    } catch (error) {
      return null;
    }
  }
  function recordingsIn(folder) {
    return FS.readdir(folder).filter(name => isRecordingName(name) && FS.isFile(FS.stat(folder + '/' + name).mode));
  }

  // The Web Lock of `name`, across the tabs of the site; its release.
  function takeLock(name, exclusive) {
    if (!navigator.locks) return Promise.resolve(null);
    return new Promise(acquired => {
      navigator.locks.request(name, { mode: exclusive ? 'exclusive' : 'shared' },
                              () => new Promise(done => acquired(done)));
    });
  }

  function sameBytes(a, b) {
    if (a.length !== b.length) return false;
    for (let i = 0; i < a.length; ++i) if (a[i] !== b[i]) return false;
    return true;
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
    // found in the current directory at once.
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
    commandTail() {
      // A malformed escape is taken as it stands rather than ending the page.
      let tail = location.search.slice(1).replace(/\+/g, ' ');
      try {
        tail = decodeURIComponent(tail);
      } catch {
      }
      return newCString(tail);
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
    async sleep(milliseconds, precise) {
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
    // The lock of the score file, or of the replays folder beside it: a
    // handle for unlockFile.
    async lockFile(path, exclusive) {
      const handle = ++S.locks;
      path = path.replace(/\/+$/, '');
      if (/(^|\/)STAKBLOK\.HSC$/.test(path)) {
        const release = await takeLock(StakBlokScoreFile, exclusive);
        // Read again under the lock: another tab may have written it.
        const stored = await readStored();
        if (stored) FS.writeFile(path, stored);
        S.held[handle] = { release, exclusive, path, before: fileIfThere(path) };
      } else if (/(^|\/)replays$/.test(path) && isFolder(path)) {
        const folder = path;
        const release = await takeLock(StakBlokReplays, exclusive);
        // The folder made as stored: other tabs may have added recordings
        // or removed some since.
        const stored = await readStoredRecordings(new Set(recordingsIn(folder)));
        if (stored) {
          const names = new Set(stored.names);
          for (const name of recordingsIn(folder)) if (!names.has(name)) FS.unlink(folder + '/' + name);
          stored.fetched.forEach(file => FS.writeFile(folder + '/' + file[0], file[1]));
        }
        S.held[handle] = { release, exclusive, folder, before: new Set(recordingsIn(folder)) };
      }
      return handle;
    },
    async unlockFile(handle) {
      const held = S.held[handle];
      if (!held) return;
      delete S.held[handle];
      try {
        if (!held.exclusive) return;
        if (held.folder) {
          // Recordings are written under new names and never rewritten.
          const now = recordingsIn(held.folder);
          const added = now.filter(name => !held.before.has(name));
          const removed = [...held.before].filter(name => !now.includes(name));
          if (added.length + removed.length > 0 &&
              await store(added.map(name => [StakBlokReplays + name, FS.readFile(held.folder + '/' + name)]),
                          removed.map(name => StakBlokReplays + name)))
            added.forEach(name => console.info('StakBlok: recorded ' + name + ', watch it with ?replay=' + name));
        } else {
          const bytes = fileIfThere(held.path);
          if (bytes && !(held.before && sameBytes(bytes, held.before))) await store([[StakBlokScoreFile, bytes]]);
        }
      } finally {
        if (held.release) held.release();
      }
    },
    // The NAME of ?replay=NAME, or none.
    replayName() {
      const name = new URLSearchParams(location.search).get('replay');
      return name === null ? 0 : newCString(name);
    },
    // The stored recording NAME, at most `limit` bytes of it, copied into
    // the program's memory (its length at lengthPointer); 0 when none is
    // stored under that name.
    async storedRecording(name, limit, lengthPointer) {
      const db = await database;
      if (!db || !isRecordingName(name)) return 0;
      const bytes = await new Promise(resolve => {
        try {
          const request = db.transaction('files', 'readonly').objectStore('files').get(StakBlokReplays + name);
          request.onsuccess = () => resolve(request.result ? new Uint8Array(request.result) : null);
          request.onerror = () => resolve(null);
        } catch (error) {
          resolve(null);
        }
      });
      if (!bytes) return 0;
      const length = Math.min(bytes.length, limit);
      const pointer = _malloc(Math.max(length, 1));
      HEAPU8.set(bytes.subarray(0, length), pointer);
      HEAP32[lengthPointer >> 2] = length;
      return pointer;
    },
    refused() {
      S.refused = true;
    },
  };
})();

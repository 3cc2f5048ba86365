// The page's keys and waits (put before the program's own JavaScript,
// after page.js): the keyboard's presses and releases handed to the
// program as lines (keys.cpp reads them), the keys of the page's own
// controls (input.js), the name field's name typed at the game's name
// entry, and the program's sleeps, which a key ends.
'use strict';

(function () {
  const page = Module.stakblok;
  const S = page.state;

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

  function flags(event) {
    return (event.shiftKey ? 'S' : '') + (event.ctrlKey ? 'C' : '') + (event.altKey ? 'A' : '') +
           (event.metaKey ? 'M' : '') + (event.getModifierState && event.getModifierState('NumLock') ? 'N' : '');
  }

  // Keys the browser would otherwise act on while the page has focus.
  const keptFromBrowser = new Set(['F1', 'F2', 'ArrowUp', 'ArrowDown', 'ArrowLeft', 'ArrowRight', 'Backspace', 'Tab',
                                   'Space']);

  // The page's text fields take their own keys (the world name; the touch
  // panel's field hands on what it is given itself, input.js).
  const isField = target => target instanceof HTMLInputElement;
  window.addEventListener('keydown', event => {
    if (isField(event.target)) return;
    page.startAudio();
    if (keptFromBrowser.has(event.code)) event.preventDefault();
    if (S.ended) return;
    if (event.altKey && (event.code === 'Enter' || event.code === 'NumpadEnter')) {
      event.preventDefault();
      if (!event.repeat) page.toggleFullscreen();
      return;
    }
    // The game makes its own repeats, at the PC keyboard's pace.
    if (event.repeat) return;
    S.lastKeyAt = event.timeStamp;  // when the key was pressed, on the clock of performance.now()
    S.events.push(['D', flags(event), event.timeStamp, event.code, event.key].join('\t'));
    page.wakeUp();
  }, true);
  window.addEventListener('keyup', event => {
    if (isField(event.target)) return;
    if (keptFromBrowser.has(event.code)) event.preventDefault();
    S.events.push(['U', flags(event), event.timeStamp, event.code, event.key].join('\t'));
    page.wakeUp();
  }, true);
  // Keys held as the window, or the game, loses the focus are let go.
  function keysLost() {
    S.events.push(['B', '', performance.now(), '', ''].join('\t'));
    page.wakeUp();
  }
  window.addEventListener('blur', keysLost);

  // The next key of the name being typed at the entry, pressed and let go.
  function typeNameKey(at) {
    const key = S.nameTyping.shift();
    const code = key === 'Enter' ? 'Enter' : '';
    S.events.push(['D', '', at, code, key].join('\t'), ['U', '', at, code, key].join('\t'));
    page.wakeUp();
  }

  Object.assign(page, {
    keysLost,
    // A key of the page's own controls (input.js: the touch buttons, the
    // text field, a gamepad), handed to the program as the keyboard's are:
    // `code` and `key` as a KeyboardEvent's, `at` on performance.now().
    // Sound is started at a release too: a touch allows it only as it ends.
    // Enter on the game's empty name entry, which the game ignores, types
    // the world name field's name there instead (a key at a time, as the
    // entry takes them), so that a player with a pad or a phone gives the
    // name once for both tables; the keyboard's own Enter is left as it is.
    pageKey(down, code, key, at = performance.now()) {
      page.startAudio();
      if (S.ended) return;
      if (down) S.lastKeyAt = at;
      const name = down && key === 'Enter' && S.nameEntry === 0 && S.nameTyping.length === 0 ? page.tableName() : '';
      if (name) {
        S.nameTyping = [...name, 'Enter'];
        typeNameKey(at);
        return;
      }
      S.events.push([down ? 'D' : 'U', '', at, code, key].join('\t'));
      page.wakeUp();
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
      return page.newCString(text);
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
  });
})();

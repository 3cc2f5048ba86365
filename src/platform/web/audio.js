// The page's sound (put before the program's own JavaScript, after
// page.js): the program's tones, square waves on the clock of Web Audio,
// each at its exact start.
'use strict';

(function () {
  const page = Module.stakblok;
  const S = page.state;
  const A = {
    context: null,
    gain: null,
    resting: false,  // suspended by the page itself, for want of tones
    waking: false,   // resumed by the page itself, the browser not yet running it
    restTimer: 0,
    queue: [],       // tones not yet on the audio clock
    base: undefined, // game time to audio time, for the current run of tones
  };

  // Sound is allowed only after a gesture: the first key makes it
  // (page_keys.js, input.js).
  function startAudio() {
    try {
      if (!A.context) {
        const AudioContextType = window.AudioContext || window.webkitAudioContext;
        if (!AudioContextType) return;
        A.context = new AudioContextType();
        A.gain = A.context.createGain();
        A.gain.gain.value = 0.12;
        A.gain.connect(A.context.destination);
        // The browser's first oscillator takes some milliseconds to make,
        // longer than a short tone: one silent one now, so that the first
        // tone of the game comes on time.
        const silence = A.context.createGain();
        silence.gain.value = 0;
        silence.connect(A.context.destination);
        const warmUp = A.context.createOscillator();
        warmUp.type = 'square';
        warmUp.connect(silence);
        warmUp.start();
        warmUp.stop(A.context.currentTime + 0.01);
        restAudioLater(0);
      }
      if (A.context.state === 'suspended' && !A.resting) A.context.resume();
    } catch (error) {
      console.warn('StakBlok: no sound: ' + error);
    }
  }

  // A running audio context costs CPU even in silence, and the game is
  // mostly silent: it is suspended a while after the last tone and resumed
  // for the next (the page may, once a key has been pressed).
  const AudioRestMilliseconds = 2000;
  function restAudioLater(untilAudioTime) {
    clearTimeout(A.restTimer);
    const wait = Math.max(0, untilAudioTime - A.context.currentTime) * 1000 + AudioRestMilliseconds;
    A.restTimer = setTimeout(() => {
      if (A.context.state !== 'running') return;
      A.resting = true;
      A.base = undefined;
      A.context.suspend();
    }, wait);
  }

  function scheduleTones() {
    const audio = A.context, tones = A.queue;
    A.queue = [];
    if (A.resting) {
      // Its clock stands until it runs again; the tones keep their spacing
      // on it, the first coming as soon as it runs.
      A.resting = false;
      A.waking = true;
      audio.resume().finally(() => { A.waking = false; });
    } else if (audio.state !== 'running' && !A.waking) {
      // Not allowed to sound (no key yet) or closed. Tones that come while
      // the page's own resume is under way are scheduled all the same: a
      // busy browser takes a while to wake its audio, and they would be lost.
      return;
    }
    for (const [frequency, start, seconds, now] of tones) {
      // Game time to audio time: one offset for a run of tones, so that
      // back-to-back tones meet at the sample; set anew when one would be late.
      if (A.base === undefined || start + A.base < audio.currentTime + 0.005)
        A.base = audio.currentTime + 0.03 - now;
      const at = start + A.base;
      const oscillator = audio.createOscillator();
      oscillator.type = 'square';
      oscillator.frequency.value = frequency;
      oscillator.connect(A.gain);
      oscillator.start(at);
      oscillator.stop(at + seconds);
      S.scheduled.push([at, frequency, seconds]);
      restAudioLater(at + seconds);
    }
  }

  Object.assign(page, {
    startAudio,
    // A tone is put on the audio clock once the program yields, so that
    // making it never holds up the program between two tones.
    tone(frequency, start, seconds, now, logLine) {
      S.tones.push(logLine);
      if (!A.context) return;
      A.queue.push([frequency, start, seconds, now]);
      if (A.queue.length === 1) queueMicrotask(scheduleTones);
    },
  });
})();

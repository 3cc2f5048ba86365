// The page's screen (put before the program's own JavaScript, after
// page.js): the game's pictures on the canvas, the window's title, and
// the full screen.
'use strict';

(function () {
  const page = Module.stakblok;
  const S = page.state;
  const canvas = document.getElementById('screen');
  // Only ever written whole from memory (and read back by the tests): kept
  // in memory, so that neither costs a trip to the GPU.
  const context2d = canvas.getContext('2d', { alpha: false, willReadFrequently: true });

  Object.assign(page, {
    showScreen() {
      S.screenShown = true;
      document.getElementById('console').style.display = 'none';
      canvas.style.display = 'block';
    },
    present(pointer) {
      const pixels = new Uint8ClampedArray(HEAPU8.buffer, pointer, 320 * 200 * 4);
      context2d.putImageData(new ImageData(pixels, 320, 200), 0, 0);
      if (S.presents === 0) S.firstPresentAt = performance.now();
      S.presents++;
      S.lastPresentAt = performance.now();
    },
    setTitle(text) {
      document.title = text;
    },
    toggleFullscreen() {
      if (document.fullscreenElement) document.exitFullscreen();
      else if (document.documentElement.requestFullscreen) document.documentElement.requestFullscreen().catch(() => {});
    },
  });
})();

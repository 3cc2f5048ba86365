// The page's text (put before the program's own JavaScript, after
// page.js): the text console the program writes before its graphics start,
// the notices over the canvas after, and the end of the program as the
// page says it.
'use strict';

(function () {
  const page = Module.stakblok;
  const S = page.state;
  const consoleText = document.getElementById('console');
  const notice = document.getElementById('notice');

  function showNotice(text) {
    notice.textContent = text;
    notice.style.display = 'block';
  }
  // A line more under what the notice already says.
  function addNotice(text) {
    showNotice(notice.style.display === 'block' && notice.textContent ? notice.textContent + '\n' + text : text);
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
  page.on('preRun', () => FS.init(() => null, outputByte, errorByte));

  Object.assign(page, {
    showNotice,
    addNotice,
    consoleWrite,
    consoleClear() {
      consoleText.textContent = '';
    },
    ended(failed) {
      S.ended = true;
      document.title = 'StakBlok (ended)';
      if (!S.refused) {
        const text = 'StakBlok has ended. Reload the page to start it again.';
        if (failed || !S.screenShown) consoleWrite('\n' + text + '\n');
        else addNotice(text);
      }
      page.emit('ended', failed);
    },
    staysLocal() {
      S.forcedShape = true;
      addNotice('Every piece is the shape after "?" in the address: these games stay local and do not enter ' +
                'the world tables.');
    },
  });
})();

// What the page keeps of the player's games (put before the program's own
// JavaScript, after page.js): the game
// in play, copied into the store as the tab is hidden or closed and kept
// as a recording by a later visit should the tab not come back; the stored
// recordings, listed with links to watch and to download them; a recording
// file opened or dropped on the page, watched; the score file, downloaded
// and loaded back; and an end of the program that shows as one.
'use strict';

(function () {
  const page = Module.stakblok;
  const S = page.state;
  const Replays = page.ReplaysFolder;
  // The copies of games in play, one for each tab that has one:
  // keep/TAB/NAME, NAME the one the game would be saved under, and for a
  // world game keep/TAB/BASE.sbo, its outbox file (world_games.cpp).
  const KeepFolder = 'keep/';
  const OutboxFolder = 'outbox/';
  // The one file last opened on the page (web_main.cpp's ?opened=NAME).
  const OpenedFolder = 'opened/';
  const ScoreKey = 'STAKBLOK.HSC';
  const TabLock = 'stakblok tab ';
  // This tab, for as long as it lives: the lock of its name tells other
  // tabs that its copy is not theirs to keep.
  const tab = Date.now().toString(36) + '-' + Math.random().toString(36).slice(2, 10);
  if (navigator.locks) navigator.locks.request(TabLock + tab, () => new Promise(() => {})).catch(() => {});

  const $ = id => document.getElementById(id);
  const rows = $('keep-recordings').tBodies[0];
  const line = $('keep-line');
  const scoresLink = $('keep-scores-download');
  const say = text => { line.textContent = text; };

  let db = null;          // the store, once open; null where the browser refuses it
  // The program reads the recordings and the score files (web_main.cpp)
  // once it runs.
  const runtime = page.when('runtime');
  let keptKeys = [];      // this tab's copy of its game in play
  let handed = null;      // what the program hands over (keepGame)
  let links = [];         // the blob URLs of the list, let go when it is made anew

  const asked = request => new Promise((done, fail) => {
    request.onsuccess = () => done(request.result);
    request.onerror = () => fail(request.error);
  });
  const under = prefix => IDBKeyRange.bound(prefix, prefix.slice(0, -1) + '0', false, true);
  const usable = () => db && !S.storageBroken;

  // --- The game in play, as the tab is hidden or closed ---------------------
  // The page cannot wait here: the copy is asked of the program at once
  // (it is waiting, between two polls) and its store begun before the
  // handler returns. A hidden tab may come back, so the game goes on: the
  // copy is a recording only once no tab holds it (see keepLeftGames).
  page.keepGame = (name, bytes, outbox) => { handed = { name, bytes, outbox }; };
  function keepInPlay() {
    if (!usable() || !S.screenShown || S.ended || typeof _StakBlokGameInProgress !== 'function') return;
    handed = null;
    try {
      const name = $('world-name').value, size = lengthBytesUTF8(name) + 1, field = _malloc(size);
      stringToUTF8(name, field, size);
      try {
        _StakBlokGameInProgress(field);
      } finally {
        _free(field);
      }
    } catch (error) {
      console.warn('StakBlok: the game in play could not be copied: ' + error);
      return;
    }
    if (!handed && keptKeys.length === 0) return;
    const transaction = db.transaction('files', 'readwrite', { durability: 'strict' });
    const files = transaction.objectStore('files');
    keptKeys.forEach(key => files.delete(key));
    keptKeys = [];
    if (handed) {
      const key = KeepFolder + tab + '/' + handed.name;
      files.put(handed.bytes.buffer, key);
      keptKeys.push(key);
      if (handed.outbox) {
        files.put(handed.outbox.buffer, key.slice(0, -4) + '.sbo');
        keptKeys.push(key.slice(0, -4) + '.sbo');
      }
    }
    if (transaction.commit) transaction.commit();
    handed = null;
  }

  window.addEventListener('pagehide', keepInPlay);
  document.addEventListener('visibilitychange', () => { if (document.visibilityState === 'hidden') keepInPlay(); });

  function dropKept() {
    if (keptKeys.length === 0 || !usable()) return;
    const files = db.transaction('files', 'readwrite', { durability: 'strict' }).objectStore('files');
    keptKeys.forEach(key => files.delete(key));
    keptKeys = [];
  }

  // A game saved by the program ends this tab's copy; the first write of
  // all asks that the site's storage be kept under pressure too.
  let persistenceAsked = false;
  page.on('fileWritten', (key, answer) => {
    if (!persistenceAsked) {
      persistenceAsked = true;
      if (navigator.storage && navigator.storage.persist) navigator.storage.persist().catch(() => {});
    }
    if (key.startsWith(Replays) && answer === 0 && key.endsWith('.sbr')) dropKept();
    if (key.startsWith(Replays) || key === ScoreKey) listRecordings();
  });

  // The copies of tabs gone without saving their game become recordings,
  // each under its own name as the game saves them (NAME, NAME-2, ...) and
  // under the replays folder's lock, as the program takes it; their outbox
  // files go to the outbox, which the program sends at its first menu.
  async function keepLeftGames() {
    if (!usable()) return;
    const keys = await asked(db.transaction('files').objectStore('files').getAllKeys(under(KeepFolder)));
    for (const key of keys) {
      const [owner, name] = key.slice(KeepFolder.length).split('/');
      if (owner === tab || !name) continue;
      // Without Web Locks any other tab's copy is taken (the notice says
      // tabs may then trip over each other).
      const gone = !navigator.locks ||
                   (await navigator.locks.request(TabLock + owner, { ifAvailable: true }, lock => lock !== null));
      if (!gone) continue;
      const folder = name.endsWith('.sbo') ? OutboxFolder : Replays;
      const release = folder === Replays ? await page.takeLock('replays', true) : null;
      try {
        const transaction = db.transaction('files', 'readwrite', { durability: 'strict' });
        const files = transaction.objectStore('files');
        const bytes = await asked(files.get(key));
        const taken = new Set(await asked(files.getAllKeys(under(folder))));
        let saved = folder + name;
        for (let n = 2; taken.has(saved) && n < 100; ++n) saved = folder + name.slice(0, -4) + '-' + n + name.slice(-4);
        if (bytes instanceof ArrayBuffer && !taken.has(saved)) files.put(bytes, saved);
        files.delete(key);
        await new Promise(done => { transaction.oncomplete = transaction.onabort = done; });
      } finally {
        if (release) release();
      }
    }
  }

  // --- The list of recordings ----------------------------------------------
  // The summary of a recording's first game, as the program reads it:
  // structure, speed and total; null for a file that is no recording.
  function summaryOf(buffer) {
    const text = page.withBytes([buffer], (bytes, length) => UTF8ToString(_StakBlokRecordingSummary(bytes, length)));
    if (!text) return null;
    const [structure, total, ...speed] = text.split('\n');
    return { structure, total, speed: speed.join('\n') };
  }
  // YYYYMMDD-HHMMSS, as the game names them, for people.
  const dateOf = name => name.replace(/^(\d{4})(\d\d)(\d\d)-(\d\d)(\d\d)(\d\d).*$/, '$1-$2-$3 $4:$5:$6');

  function cell(row, content) {
    const td = row.insertCell();
    if (typeof content === 'string') td.textContent = content;
    else td.append(...content);
  }
  function link(text, href, download) {
    const a = document.createElement('a');
    a.textContent = text;
    a.href = href;
    if (download) a.download = download;
    return a;
  }
  const blobLink = (text, bytes, name) => {
    const href = URL.createObjectURL(new Blob([bytes], { type: 'application/octet-stream' }));
    links.push(href);
    return link(text, href, name);
  };

  let listing = null;
  async function makeList() {
    await runtime;
    if (!usable()) return;
    const transaction = db.transaction('files');
    const files = transaction.objectStore('files');
    const [keys, values, scores] = await Promise.all([asked(files.getAllKeys(under(Replays))),
                                                      asked(files.getAll(under(Replays))),
                                                      asked(files.get(ScoreKey))]);
    links.forEach(href => URL.revokeObjectURL(href));
    links = [];
    rows.replaceChildren();
    keys.map((key, i) => [key.slice(Replays.length), values[i]])
      .filter(([name, bytes]) => !name.includes('/') && name.endsWith('.sbr') && bytes instanceof ArrayBuffer)
      .reverse()  // the newest first
      .forEach(([name, bytes]) => {
        const summary = summaryOf(bytes);
        const row = rows.insertRow();
        row.dataset.recording = name;
        cell(row, dateOf(name));
        cell(row, summary ? summary.structure : '?');
        cell(row, summary ? summary.speed : 'no recording');
        cell(row, summary ? summary.total : '?');
        cell(row, [link('watch', '?replay=' + encodeURIComponent(name)), ' ', blobLink('download', bytes, name)]);
      });
    scoresLink.hidden = !(scores instanceof ArrayBuffer);
    if (scores instanceof ArrayBuffer) scoresLink.href = blobLink('', scores, ScoreKey).href;
  }
  // One list at a time, made again when asked for during one.
  function listRecordings() {
    listing = (listing || Promise.resolve()).then(makeList).catch(error => console.warn('StakBlok: ' + error));
    return listing;
  }
  const kept = page.when('store')
    .then(opened => { db = opened; return keepLeftGames(); })
    .catch(error => console.warn('StakBlok: ' + error));
  // The program starts once the games left are kept: its first menu sends
  // the outbox. The list, which the program reads, comes after.
  page.on('preRun', () => {
    addRunDependency('stakblok-keep');
    kept.then(() => removeRunDependency('stakblok-keep'));
  });
  S.listed = kept.then(listRecordings);
  $('keep-panel').addEventListener('toggle', listRecordings);
  // The game's keys go on reaching the page while a link or a field here
  // has the focus, and Enter would act on it too: a click leaves none
  // with it.
  $('keep').addEventListener('click', () => setTimeout(() => {
    if ($('keep').contains(document.activeElement)) document.activeElement.blur();
  }));

  // --- A recording file opened or dropped on the page ------------------------
  // Stored first, apart from the game's own recordings (which it trims to
  // its newest few), and watched by a new start of the page: a file is
  // played back only from the program's start, as the window's --replay.
  async function watchFile(file) {
    if (!file) return;
    await runtime;
    const tooLarge = UTF8ToString(_StakBlokRecordingSizeFault(file.size));
    if (tooLarge) return say(file.name + ': ' + tooLarge);
    if (!usable()) return say(file.name + ': this browser does not store files, so it cannot be watched here');
    const bytes = await file.arrayBuffer();
    const name = file.name.replace(/\//g, '_').replace(/(\.sbr)?$/i, '.sbr');
    const transaction = db.transaction('files', 'readwrite', { durability: 'strict' });
    const files = transaction.objectStore('files');
    files.delete(under(OpenedFolder));
    files.put(bytes, OpenedFolder + name);
    await new Promise((done, fail) => { transaction.oncomplete = done; transaction.onabort = () => fail(transaction.error); });
    location.assign('?opened=' + encodeURIComponent(name));
  }
  const failed = error => say('cannot open it: ' + (error && error.message ? error.message : error));
  $('keep-open').addEventListener('change', event => watchFile(event.target.files[0]).catch(failed));
  window.addEventListener('dragover', event => event.preventDefault());
  window.addEventListener('drop', event => {
    event.preventDefault();
    watchFile(event.dataTransfer.files[0]).catch(failed);
  });

  // --- The score file loaded back --------------------------------------------
  // Only one the game itself reads, as the program checks it.
  async function loadScores(file) {
    if (!file) return;
    await runtime;
    // A file of another size is not even read: it could be any size at all.
    let fault = UTF8ToString(_StakBlokScoreSizeFault(file.size));
    const bytes = fault ? null : await file.arrayBuffer();
    if (bytes) {
      fault = page.withBytes([bytes], (pointer, length) => UTF8ToString(_StakBlokScoreFileFault(pointer, length)));
      if (fault === null) fault = 'no memory to read it';
    }
    if (fault) return say(file.name + ': ' + fault + '; the scores are as they were');
    if (!usable()) return say(file.name + ': this browser does not store the scores');
    // Under the score file's lock, as the program writes it.
    const release = await page.takeLock(ScoreKey, true);
    try {
      const transaction = db.transaction('files', 'readwrite', { durability: 'strict' });
      transaction.objectStore('files').put(bytes, ScoreKey);
      await new Promise((done, fail) => { transaction.oncomplete = done; transaction.onabort = () => fail(transaction.error); });
    } finally {
      if (release) release();
    }
    say(file.name + ': loaded as the scores');
    listRecordings();
  }
  $('keep-scores-load').addEventListener('change', event => {
    loadScores(event.target.files[0]).catch(failed);
    event.target.value = '';
  });

  // --- Without Web Locks ------------------------------------------------------
  if (!navigator.locks) {
    const warning = $('keep-warning');
    warning.textContent = 'No locks between tabs here (plain http from another address): ' +
                          'two tabs of this page may overwrite each other\'s scores.';
    warning.hidden = false;
    document.body.classList.add('keep-unlocked');
  }

  // --- The end --------------------------------------------------------------
  // The last picture stays, dimmed, so that its "Press any key" is not
  // taken for the game waiting; the button starts the game anew (a page
  // that played a recording back starts the game itself).
  page.on('ended', () => {
    document.body.classList.add('keep-ended');
    const again = $('keep-again');
    again.hidden = false;
    placeAgain();
    again.focus();
  });
  // Over the middle of the canvas, wherever the layout put it, and not over
  // the touch buttons around it.
  function placeAgain() {
    const again = $('keep-again');
    if (again.hidden) return;
    const box = $('screen').getBoundingClientRect();
    again.style.left = box.left + box.width / 2 + 'px';
    again.style.top = box.top + box.height / 2 + 'px';
  }
  window.addEventListener('resize', placeAgain);
  if (window.ResizeObserver) {
    const moved = new ResizeObserver(placeAgain);
    moved.observe($('screen'));
    moved.observe($('world'));
  }
  $('keep-again').addEventListener('click', () => {
    const query = new URLSearchParams(location.search);
    if (['replay', 'opened', 'game'].some(name => query.has(name))) location.assign(location.pathname);
    else location.reload();
  });
})();

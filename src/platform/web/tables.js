// The world tables beside the canvas (put before the program's own
// JavaScript, after page.js), where the world server serves the page:
// the best games of the structure chosen, read from ../api/tables/, and
// read again after each game sent there. The names are the players': set
// as text, never as markup.
'use strict';

(function () {
  const page = Module.stakblok;
  const panel = document.getElementById('tables');
  const chooser = document.getElementById('tables-structure');
  const rows = document.getElementById('tables-rows');
  const note = document.getElementById('tables-note');
  const TableRows = 10, LookMilliseconds = 10000;
  let looks = 0;

  async function show() {
    const look = ++looks;
    let entries;
    try {
      const response = await fetch('../api/tables/' + chooser.value + '?limit=' + TableRows,
                                   { cache: 'no-store', signal: AbortSignal.timeout(LookMilliseconds) });
      const body = await response.json();
      if (!response.ok || !Array.isArray(body.entries)) throw new Error('answered ' + response.status);
      entries = body.entries;
    } catch {
      if (look === looks) note.textContent = 'the world tables cannot be read now';
      return;
    }
    // A later look (another structure chosen) is the one to show.
    if (look !== looks) return;
    rows.replaceChildren(...entries.map(entry => {
      const row = document.createElement('tr');
      for (const value of [entry.rank, entry.name, entry.total]) {
        const cell = document.createElement('td');
        cell.textContent = value === undefined || value === null ? '' : String(value);
        row.append(cell);
      }
      return row;
    }));
    note.textContent = entries.length === 0 ? 'no games here yet' : '';
  }

  page.when('world').then(server => {
    if (!server) return;
    panel.hidden = false;
    document.body.classList.add('world-tables');
    show();
  });
  page.on('answer', show);
  // After "all", each of the game's structures (the program's count).
  page.when('runtime').then(() => {
    for (let structure = 1; structure <= _StakBlokStructureCount(); ++structure)
      chooser.add(new Option('Structure ' + structure, String(structure)));
  });
  // Chosen with the pointer: the keys go back to the game.
  chooser.addEventListener('change', () => {
    chooser.blur();
    show();
  });
})();

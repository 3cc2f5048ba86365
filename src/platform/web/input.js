// The page's keys for players without a keyboard (put after page.js): the
// touch buttons, a text field for a phone's own keyboard, and gamepads. Each
// hands the program key presses and releases as the keyboard does
// (Module.stakblok.pageKey), so that a key held down repeats with the game's
// own typematic, and nothing on the canvas changes.
// (No for-of with destructuring here: Debian's emscripten's optimizer has
// dropped the names of some, leaving code that does not parse.)
'use strict';

(function () {
  const stakblok = Module.stakblok;
  // The KeyboardEvent.code of a button's key: the program takes the named
  // keys by their code, characters by their key.
  const codeOf = key => (key === ' ' ? 'Space' : /^[0-9]$/.test(key) ? 'Digit' + key :
                         /^[a-z]$/.test(key) ? 'Key' + key.toUpperCase() : key);

  // --- The touch buttons ---------------------------------------------------
  // Every key the game reads, in two fixed groups (no screen of the game is
  // known to the page): play's keys with Enter, Escape and Space, and the
  // rest (F1, F2, the digits of the menus and high-score pages, Y and N of
  // the questions, Delete of the high scores). [key, shown, said]
  const PlayKeys = [
    ['Escape', 'Esc', 'Escape: quit, or leave'],
    ['ArrowUp', '\u21bb', 'Up: turn the piece, or up in a list'],
    ['Enter', 'Enter', 'Enter: choose, or the next page'],
    ['ArrowLeft', '\u2190', 'Left: shift the piece left'],
    ['ArrowDown', '\u2193', 'Down: drop the piece, or down in a list'],
    ['ArrowRight', '\u2192', 'Right: shift the piece right'],
    [' ', 'Space', 'Space'],
  ];
  const MenuKeys = [
    ['F1', 'F1', 'F1: the description'],
    ['F2', 'F2', 'F2: sound on or off'],
    ...[...'1234567'].map(digit => [digit, digit, 'Menu item or page ' + digit]),
    ['y', 'Y', 'Y: yes'],
    ['n', 'N', 'N: no'],
    ['Delete', 'Del', 'Delete: in the high scores, delete all tables'],
  ];
  const panel = document.createElement('div');
  panel.id = 'touch';
  function group(id, keys) {
    const div = document.createElement('div');
    div.id = id;
    keys.forEach(([key, shown, said]) => {
      const button = document.createElement('button');
      button.type = 'button';
      button.dataset.key = key;
      button.textContent = shown;
      button.setAttribute('aria-label', said);
      div.append(button);
    });
    return div;
  }
  const menuGroup = group('touch-menu', MenuKeys);
  const typeButton = document.createElement('button');
  typeButton.type = 'button';
  typeButton.id = 'touch-type';
  typeButton.textContent = 'Abc';
  typeButton.setAttribute('aria-label', "Type with the phone's keyboard (the high-score name)");
  const field = document.createElement('input');
  field.id = 'touch-text';
  field.setAttribute('aria-label', 'Typed keys');
  [['autocomplete', 'off'], ['autocapitalize', 'off'], ['autocorrect', 'off'], ['spellcheck', 'false'],
   ['enterkeyhint', 'done']].forEach(([name, value]) => field.setAttribute(name, value));
  menuGroup.append(typeButton);
  panel.append(menuGroup, group('touch-play', PlayKeys), field);
  document.body.append(panel);

  // A button is a key: down while a finger is on it, up when it is lifted
  // or slides off (the browser would otherwise keep the touch on the button
  // it began on).
  const held = new Set();
  function press(button, down, at) {
    if (held.has(button) === down) return;
    if (down) held.add(button);
    else held.delete(button);
    button.classList.toggle('held', down);
    stakblok.pageKey(down, codeOf(button.dataset.key), button.dataset.key, at);
    // Enter or Escape ends the typing as the phone's own keys do: its
    // keyboard closes.
    const key = button.dataset.key;
    if (down && (key === 'Enter' || key === 'Escape') && document.activeElement === field) field.blur();
  }
  const keyButton = event => event.target.closest && event.target.closest('button[data-key]');
  panel.addEventListener('pointerdown', event => {
    const button = keyButton(event);
    if (!button) return;
    // Nor focus taken from the text field, nor mouse events after.
    event.preventDefault();
    if (button.hasPointerCapture(event.pointerId)) button.releasePointerCapture(event.pointerId);
    press(button, true, event.timeStamp);
  });
  for (const type of ['pointerup', 'pointercancel', 'pointerout']) {
    panel.addEventListener(type, event => {
      const button = keyButton(event);
      if (button) press(button, false, event.timeStamp);
    });
  }
  // A long press is a held key, not the browser's menu.
  panel.addEventListener('contextmenu', event => event.preventDefault());

  // Shown on a touch screen or after the first touch, hidden while a
  // keyboard is used (the keys typed into the text field are the phone's).
  function showButtons(shown) {
    if (document.body.classList.contains('touch') === shown) return;
    document.body.classList.toggle('touch', shown);
    if (!shown) {
      held.forEach(button => press(button, false, performance.now()));
      field.blur();
    }
  }
  showButtons(matchMedia('(pointer: coarse)').matches);
  window.addEventListener('pointerdown', event => { if (event.pointerType === 'touch') showButtons(true); }, true);
  window.addEventListener('keydown', event => { if (event.target !== field) showButtons(false); }, true);

  // --- The phone's own keyboard ---------------------------------------------
  // "Abc" opens it on the field (whose keys page.js leaves alone). Soft
  // keyboards send input events without key codes, and compose and correct
  // words as they go: what changed at the end of the field's text is what
  // was typed, each character and each deleted one handed on as a key. The
  // field holds a filler when nothing is being composed, so that a
  // Backspace has something to delete with the name seemingly empty.
  const Filler = '  ';
  let seen = Filler;
  function tap(code, key) {
    stakblok.pageKey(true, code, key);
    stakblok.pageKey(false, code, key);
  }
  function refill() {
    field.value = seen = Filler;
  }
  refill();
  function typed(composing) {
    const before = [...seen], now = [...field.value];
    let same = 0;
    while (same < before.length && same < now.length && before[same] === now[same]) ++same;
    for (let i = same; i < before.length; ++i) tap('Backspace', 'Backspace');
    now.slice(same).forEach(character => tap('', character));
    seen = field.value;
    if (!composing) refill();
  }
  field.addEventListener('input', event => typed(event.isComposing));
  field.addEventListener('compositionend', () => typed(false));
  // Keys with names (Enter, Backspace, the arrows) as the keyboard gives
  // them; characters come as text, above. Enter and Escape close the
  // phone's keyboard.
  const isNamed = event => [...event.key].length > 1 && !['Unidentified', 'Process', 'Dead'].includes(event.key) &&
                           !event.isComposing;
  field.addEventListener('keydown', event => {
    if (!isNamed(event)) return;
    event.preventDefault();
    if (!event.repeat) stakblok.pageKey(true, event.code || event.key, event.key, event.timeStamp);
    if (event.key === 'Enter' || event.key === 'Escape') field.blur();
  });
  field.addEventListener('keyup', event => {
    if (isNamed(event)) stakblok.pageKey(false, event.code || event.key, event.key, event.timeStamp);
  });
  field.addEventListener('blur', refill);
  typeButton.addEventListener('pointerdown', event => event.preventDefault());
  typeButton.addEventListener('click', () => (document.activeElement === field ? field.blur() : field.focus()));

  // --- Gamepads ----------------------------------------------------------------
  // The standard mapping (a pad the browser does not map is read as if it
  // were): [key, its buttons, the left stick's axis and the direction that
  // is the key]. A turns and B drops as Up and Down do.
  const PadKeys = [
    ['ArrowUp', [12, 0], 1, -1],
    ['ArrowDown', [13, 1], 1, 1],
    ['ArrowLeft', [14], 0, -1],
    ['ArrowRight', [15], 0, 1],
    ['Enter', [9]],
    ['Escape', [8]],
  ];
  const StickTilt = 0.5;
  // Back is Escape, which the high-score name entry ignores: there it is
  // Backspace.
  const padKeyOf = key => (key === 'Escape' && stakblok.state.nameEntry >= 0 ? 'Backspace' : key);
  const padKeys = new Map();  // the keys held, each with the key it was handed on as
  let polling = false;
  // Each animation frame while a pad is connected, and no longer: a key is
  // down while any pad holds it, pressed once and let go once.
  function poll() {
    const pads = Array.from(navigator.getGamepads()).filter(pad => pad && pad.connected);
    PadKeys.forEach(([key, buttons, axis, direction]) => {
      const down = pads.some(pad => buttons.some(b => pad.buttons[b] && pad.buttons[b].pressed) ||
                                    (axis !== undefined && pad.axes[axis] * direction > StickTilt));
      if (down === padKeys.has(key)) return;
      const sent = down ? padKeyOf(key) : padKeys.get(key);
      if (down) padKeys.set(key, sent);
      else padKeys.delete(key);
      stakblok.pageKey(down, sent, sent);
    });
    stakblok.state.padPolling = polling = pads.length > 0;
    if (polling) requestAnimationFrame(poll);
  }
  function startPolling() {
    if (polling || !navigator.getGamepads) return;
    stakblok.state.padPolling = polling = true;
    requestAnimationFrame(poll);
  }
  window.addEventListener('gamepadconnected', startPolling);
  // The keys of a pad gone are let go by the next poll.
  window.addEventListener('gamepaddisconnected', startPolling);
  startPolling();
})();

// The keys the page takes, one table for both the page's key handler and its key list (opened
// with `?` or the Keys button), so that the list names every key there is.

// In the list's order: the keys, what they do, and the action the page runs for them (several:
// only over several recordings, where recordings.mjs takes them).
export const KEYS = [
  { keys: ['ArrowUp', '+'], action: 'zoomIn', what: 'zoom in (about the middle)' },
  { keys: ['ArrowDown', '-'], action: 'zoomOut', what: 'zoom out' },
  { keys: ['ArrowLeft'], action: 'panLeft', what: 'move left by a tenth of the width' },
  { keys: ['ArrowRight'], action: 'panRight', what: 'move right by a tenth of the width' },
  { keys: ['Home', '0'], action: 'all', what: 'everything' },
  { keys: [','], action: 'left', what: "the readout's cursor a bin to the left" },
  { keys: ['.'], action: 'right', what: "the readout's cursor a bin to the right" },
  { keys: ['<'], action: 'left10', what: "the readout's cursor ten bins to the left" },
  { keys: ['>'], action: 'right10', what: "the readout's cursor ten bins to the right" },
  { keys: ['a'], action: 'cursorA', what: "measurement cursor A at the readout's cursor (the middle without one)" },
  { keys: ['b'], action: 'cursorB', what: "measurement cursor B at the readout's cursor (the middle without one)" },
  { keys: ['Escape'], action: 'clear', what: 'clear both cursors; close this list' },
  { keys: ['?'], action: 'help', what: 'this list of keys' },
  { keys: ['PageUp'], action: null, several: true, what: 'the recording before in time (several recordings)' },
  { keys: ['PageDown'], action: null, several: true, what: 'the recording after in time (several recordings)' },
];

const byKey = new Map(KEYS.flatMap((k) => k.keys.map((key) => [key, k.action])));

// The page's action for a key (KeyboardEvent.key), or null.
export const keyAction = (key) => byKey.get(key) ?? null;

const NAMES = { ArrowUp: '\u2191 Up', ArrowDown: '\u2193 Down', ArrowLeft: '\u2190 Left', ArrowRight: '\u2192 Right' };
export const keyName = (key) => NAMES[key] || key;

// The key list in `dialog` (a <dialog> holding a <tbody>), opened from `button` and with `?`.
export const mountKeyList = (dialog, button) => {
  const body = dialog.querySelector('tbody');
  body.replaceChildren(...KEYS.map((k) => {
    const row = document.createElement('tr');
    row.dataset.keys = k.keys.join(' ');
    if (k.several) row.dataset.several = '';
    const keys = document.createElement('td');
    k.keys.forEach((key, i) => {
      if (i) keys.append(' or ');
      const kbd = document.createElement('kbd');
      kbd.textContent = keyName(key);
      keys.append(kbd);
    });
    const what = document.createElement('td');
    what.textContent = k.what;
    row.append(keys, what);
    return row;
  }));
  button.addEventListener('click', () => toggleKeyList(dialog));
};

export const toggleKeyList = (dialog) => {
  if (dialog.open) dialog.close(); else dialog.showModal();
};

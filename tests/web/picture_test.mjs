// The PNG export's layout (web/picture.mjs): a title line, the legend in rows within the width.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { pictureLayout, pictureTitle } from '../../web/picture.mjs';

const measure = (font, text) => text.length * 7;

test('the title names the file, the times and the blocks', () => {
  assert.equal(pictureTitle('a.bin', 'T0', 'T1', 5, 9), 'a.bin \u2014 T0 .. T1, blocks 5..9');
});

test('legend entries flow in rows inside the width, the panes under them', () => {
  for (const [count, width] of [[3, 1200], [40, 600], [250, 300], [1, 200]]) {
    const entries = Array.from({ length: count }, (_, s) => ({ name: `v${s}`, colour: '#000' }));
    const l = pictureLayout({ width, paneHeight: 500, entries, measure });
    assert.equal(l.entries.length, count);
    const rows = new Set(l.entries.map((e) => e.y));
    for (const e of l.entries) {
      assert.ok(e.x >= 0 && e.x + l.swatch + 4 + measure('', e.name) <= width, `${count} ${width} ${e.name}`);
      assert.ok(e.y > l.titleY && e.y < l.top);
    }
    // Entries of a row do not meet; a row starts only where the one before was full.
    for (let i = 1; i < l.entries.length; i++) {
      const [a, b] = [l.entries[i - 1], l.entries[i]];
      if (a.y === b.y) assert.ok(b.x >= a.x + l.swatch + 4 + measure('', a.name));
      else assert.ok(b.y > a.y && b.x === l.entries[0].x);
    }
    assert.equal(l.height, l.top + 500);
    if (count === 3) assert.equal(rows.size, 1);
    if (count === 250) assert.ok(rows.size > 10);
  }
  const none = pictureLayout({ width: 500, paneHeight: 100, entries: [], measure });
  assert.ok(none.top > none.titleY);
});

// The page's themes (web/theme.mjs): the choice, and the contrast of what the canvases draw.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { THEMES, contrast, themeOf } from '../../web/theme.mjs';

test('a choice wins over the system, else the system', () => {
  assert.equal(themeOf('light', true), 'light');
  assert.equal(themeOf('dark', false), 'dark');
  assert.equal(themeOf(null, true), 'dark');
  assert.equal(themeOf('', false), 'light');
  assert.equal(themeOf('blue', true), 'dark');
});

test('contrast as WCAG counts it', () => {
  assert.equal(Math.round(contrast('#000000', '#ffffff')), 21);
  assert.equal(contrast('#777777', '#777777'), 1);
});

test('axis labels readable, grid visible, series apart from the background in both themes', () => {
  for (const [name, t] of Object.entries(THEMES)) {
    assert.ok(contrast(t.axis, t.background) >= 7, `${name} axis`);
    assert.ok(contrast(t.grid, t.background) >= 1.3, `${name} grid`);
    assert.ok(contrast(t.grid, t.background) < contrast(t.axis, t.background), `${name} grid under the labels`);
    assert.ok(contrast(t.cursor, t.background) >= 4.5, `${name} cursor`);
    assert.equal(t.palette.length, 8);
  }
  // On the dark background every series keeps at least 3:1 (graphics, WCAG 1.4.11).
  for (const c of THEMES.dark.palette) assert.ok(contrast(c, THEMES.dark.background) >= 3, c);
  assert.deepEqual(THEMES.dark.palette.slice(0, 7), THEMES.light.palette.slice(0, 7));
});

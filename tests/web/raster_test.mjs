// The envelope rasterizer (web/raster.mjs) against the pixels it must set.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { Raster, pixelOf } from '../../web/raster.mjs';

// The picture as text rows, '#' for a set pixel.
const picture = (r) => {
  const rows = [];
  for (let y = 0; y < r.height; y++) {
    let row = '';
    for (let x = 0; x < r.width; x++) row += r.columns[x * r.height + y] ? '#' : '.';
    rows.push(row);
  }
  return rows;
};

test('pixelOf packs RGBA little-endian', () => {
  assert.equal(pixelOf('#0072B2'), 0xffb27200);
  assert.equal(pixelOf('#000000'), 0xff000000);
});

test('series: runs min..max, joined, broken at gaps and missing samples', () => {
  const cases = [
    {
      what: 'two bins side by side: each column its run, touching the next',
      xs: [0, 1], lo: [3, 1], hi: [4, 2], gap: [0, 0],
      want: ['..', '.#', '.#', '#.', '#.'],
    },
    {
      what: 'a line over the columns between two bins',
      xs: [0, 4], lo: [0, 4], hi: [0, 4], gap: [0, 0],
      want: ['#....', '.#...', '..#..', '...#.', '....#'],
    },
    {
      what: 'a gap breaks the line',
      xs: [0, 4], lo: [0, 4], hi: [0, 4], gap: [0, 1],
      want: ['#....', '.....', '.....', '.....', '....#'],
    },
    {
      what: 'a bin without a sample breaks the line',
      xs: [0, 2, 4], lo: [0, null, 4], hi: [0, null, 4], gap: [0, 0, 0],
      want: ['#....', '.....', '.....', '.....', '....#'],
    },
    {
      what: 'values off the picture are clipped, bins left of it too',
      xs: [-3, 1, 2], lo: [0, -10, 2], hi: [0, 10, 2], gap: [0, 0, 0],
      want: ['.##', '.##', '.##', '.#.', '.#.'],
    },
  ];
  for (const c of cases) {
    const r = new Raster(c.want[0].length, c.want.length);
    // Rows top down: row = value (a value of 0 on the top row).
    r.series(c.xs, c.lo, c.hi, c.gap, 0, -1, 7);
    assert.deepEqual(picture(r), c.want, c.what);
  }
});

test('toRows turns the columns into rows; clear empties', () => {
  const r = new Raster(3, 2);
  r.run(2, 0, 1, 9);
  r.run(0, 1, 1, 5);
  const rows = new Uint32Array(6);
  r.toRows(rows);
  assert.deepEqual([...rows], [0, 0, 9, 5, 0, 9]);
  r.clear();
  r.toRows(rows);
  assert.deepEqual([...rows], [0, 0, 0, 0, 0, 0]);
});

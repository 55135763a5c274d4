// The view's range arithmetic (web/range.mjs) under Node's own test runner.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import {
  binOfBlock, centreOn, clampRange, emptySpans, followRange, formatFragment, nearestSeries,
  panRange, parseFragment, parseYLimits, placeSpan, shiftRange, yRange, zoomRange,
} from '../../web/range.mjs';

test('clampRange keeps 0 <= first <= last < blocks', () => {
  for (const [first, last, blocks, want] of [
    [0, 99, 100, [0, 99]],
    [-5, 500, 100, [0, 99]],
    [150, 160, 100, [99, 99]],
    [40, 30, 100, [40, 40]],
    [2.4, 7.6, 100, [2, 8]],
    [0, 0, 0, [0, 0]],
    [NaN, NaN, 10, [0, 0]],
  ]) {
    const r = clampRange(first, last, blocks);
    assert.deepEqual([r.first, r.last], want, `${first}..${last} of ${blocks}`);
  }
});

test('placeSpan moves a span inside the recording instead of shortening it', () => {
  for (const [first, n, blocks, want] of [
    [95, 10, 100, [90, 99]],
    [-3, 10, 100, [0, 9]],
    [0, 500, 100, [0, 99]],
    [5, 0, 100, [5, 5]],
  ]) {
    const r = placeSpan(first, n, blocks);
    assert.deepEqual([r.first, r.last], want, `${first}+${n} of ${blocks}`);
  }
});

test('zoomRange changes the span every step, down to one block and back out', () => {
  const blocks = 1000;
  let r = { first: 0, last: blocks - 1 };
  const spans = [];
  for (let i = 0; i < 40 && r.last > r.first; i++) {
    const next = zoomRange(r, 0.8, 500, blocks);
    assert.ok(next.last - next.first < r.last - r.first, JSON.stringify([r, next]));
    r = next;
    spans.push(r.last - r.first + 1);
  }
  assert.equal(r.last - r.first, 0, 'in reaches a single block');
  assert.ok(r.first >= 495 && r.first <= 505, `about the centre: ${r.first}`);
  const out = zoomRange(r, 1.25, r.first, blocks);
  assert.equal(out.last - out.first + 1, 2, 'out from one block');
  let o = out;
  for (let i = 0; i < 60; i++) o = zoomRange(o, 1.25, o.first, blocks);
  assert.deepEqual(o, { first: 0, last: blocks - 1 }, 'out reaches everything');
  assert.deepEqual(zoomRange({ first: 0, last: 99 }, 2, undefined, 100), { first: 0, last: 99 });
});

test('zoomRange keeps the centre block where it is on the screen', () => {
  const r = zoomRange({ first: 0, last: 999 }, 0.5, 250, 1000);
  assert.equal(r.last - r.first + 1, 500);
  assert.ok(Math.abs((250 - r.first) / (r.last - r.first) - 0.25) < 0.01, JSON.stringify(r));
});

test('pan, shift, centre and follow keep the span', () => {
  for (const [got, want] of [
    [panRange({ first: 100, last: 199 }, 0.1, 1000), [110, 209]],
    [panRange({ first: 100, last: 199 }, -0.1, 1000), [90, 189]],
    [panRange({ first: 0, last: 4 }, -0.1, 1000), [0, 4]],
    [panRange({ first: 10, last: 14 }, 0.1, 1000), [11, 15]],
    [panRange({ first: 990, last: 999 }, 0.5, 1000), [990, 999]],
    [shiftRange({ first: 10, last: 19 }, 2000, 1000), [990, 999]],
    [centreOn(500, 100, 1000), [450, 549]],
    [centreOn(2, 100, 1000), [0, 99]],
    [followRange({ first: 10, last: 19 }, 300), [290, 299]],
    [followRange({ first: 0, last: 499 }, 120), [0, 119]],
  ]) {
    assert.deepEqual([got.first, got.last], want);
  }
});

test('parseYLimits: empty is automatic, empty or inverted ranges are refused', () => {
  for (const [lo, hi, want] of [
    ['1000', '2000', { lo: 1000, hi: 2000 }],
    ['', '2000', { lo: null, hi: 2000 }],
    [' ', '', { lo: null, hi: null }],
    ['-5.5', '0', { lo: -5.5, hi: 0 }],
    ['3000', '2000', /inverted/],
    ['2000', '2000', /empty/],
    ['abc', '1', /numbers/],
  ]) {
    const y = parseYLimits(lo, hi);
    if (want instanceof RegExp) assert.match(y.error, want, `${lo}..${hi}`);
    else assert.deepEqual(y, want, `${lo}..${hi}`);
  }
});

test('yRange: fixed ends replace the data extent, an automatic end gives way', () => {
  for (const [lo, hi, fixed, want] of [
    [100, 200, null, [95, 205]],
    [100, 100, null, [99, 101]],
    [Infinity, -Infinity, null, [0, 1]],
    [100, 200, { lo: 0, hi: 1000 }, [0, 1000]],
    [100, 200, { lo: 150, hi: null }, [150, 205]],
    [100, 200, { lo: null, hi: 50 }, [95, 50].map((v, i) => (i ? 50 : null))],
  ]) {
    const got = yRange(lo, hi, fixed);
    if (want[0] == null) {
      assert.equal(got[1], want[1]);
      assert.ok(got[0] < got[1], JSON.stringify(got));
    } else {
      assert.deepEqual(got, want);
    }
  }
});

test('the fragment keeps the view, y limits included', () => {
  const limits = { min: 1, max: 250, default: 3 };
  for (const view of [
    { first: 10, last: 60, columns: 3 },
    { first: 0, last: 5, columns: 250, off: new Set([4, 1]), utc: false, y: { lo: 1000, hi: 2000 } },
    { first: 1, last: 2, columns: 7, y: { lo: null, hi: -3.5 } },
    { first: 1, last: 2, columns: 7, y: { lo: 12, hi: null } },
  ]) {
    const hash = formatFragment(view);
    const back = parseFragment(hash, limits);
    assert.equal(back.first, view.first, hash);
    assert.equal(back.last, view.last, hash);
    assert.equal(back.columns, view.columns, hash);
    assert.deepEqual(back.off && [...back.off].sort(), view.off && [...view.off].sort(), hash);
    assert.equal(back.utc, view.utc === false ? false : undefined, hash);
    assert.deepEqual(back.y, view.y, hash);
  }
  assert.match(formatFragment({ first: 1, last: 2, columns: 3, y: { lo: 1000, hi: 2000 } }), /y=1000\.\.2000/);
  for (const [hash, want] of [
    ['#columns=999', { columns: 250 }],
    ['#columns=0', { columns: 1 }],
    ['#columns=x', { columns: 3 }],
    ['#first=-1&last=abc', {}],
    ['#y=3000..2000', {}],
    ['#y=..', {}],
    ['#y=nonsense', {}],
    ['#off=1,,x,2', { off: new Set([1, 2]) }],
  ]) {
    assert.deepEqual(parseFragment(hash, limits), want, hash);
  }
});

test('the fragment keeps panes, cursors, threshold and spectrum', () => {
  const limits = { min: 1, max: 250, default: 3 };
  const view = {
    first: 3, last: 90, columns: 4, panes: [0, 2, 2, 1],
    a: { block: 5, word: 12, time_us: 852076800250000 }, b: { block: 80, word: 0, time_us: -4 },
    threshold: { series: 2, level: -12.5, rising: false }, spectrum: { series: 1, size: 4096 },
  };
  const hash = formatFragment(view);
  assert.match(hash, /panes=0,2,2,1&a=5,12,852076800250000&b=80,0,-4&thr=2,-12.5,down&fft=1,4096/);
  const back = parseFragment(hash, limits);
  for (const key of ['panes', 'a', 'b', 'threshold', 'spectrum']) assert.deepEqual(back[key], view[key], key);
  // All in the first pane: nothing to keep.
  assert.doesNotMatch(formatFragment({ ...view, panes: [0, 0, 0, 0] }), /panes/);
  for (const hash of ['#panes=0,x', '#a=1,2', '#a=1,2,3.5', '#b=x,1,2', '#thr=0,,up', '#thr=0,5,sideways',
    '#thr=0,abc,up', '#fft=1', '#fft=a,1024']) {
    assert.deepEqual(parseFragment(hash, limits), {}, hash);
  }
});

test('emptySpans shades only time that holds no sample', () => {
  for (const [times, gap, want, what] of [
    [[0, 1, 2, 10, 11], [0, 0, 0, 1, 0], [[2, 10]], 'a gap'],
    [[0, 1, 2, 3], [0, 0, 0, 0], [], 'no gap'],
    // A step back: the second run lies within the first's time; nothing is empty.
    [[0, 10, 20, 30, 15, 25, 35], [0, 0, 0, 0, 1, 0, 0], [], 'a backward step'],
    [[0, 10, 20, 5, 8, 50], [0, 0, 0, 1, 0, 1], [[20, 50]], 'a step back, then a gap'],
    [[100, 110, 0, 10], [0, 0, 1, 0], [[10, 100]], 'a step back to before the start'],
    [[], [], [], 'no bins'],
  ]) {
    assert.deepEqual(emptySpans(times, gap), want, what);
  }
});

test('binOfBlock and nearestSeries', () => {
  const blocks = [0, 4, 8, 12];
  for (const [b, want] of [[0, 0], [3, 0], [4, 1], [13, 3], [100, 3]]) assert.equal(binOfBlock(blocks, b), want, `block ${b}`);
  assert.equal(binOfBlock([5, 6], 4), -1);
  assert.equal(binOfBlock([], 4), -1);
  const min = [[0], [100], [null], [40]];
  const max = [[10], [200], [null], [60]];
  for (const [y, off, want] of [[5, null, 0], [150, null, 1], [70, null, 3], [55, new Set([3]), 0], [1e6, null, 1]]) {
    assert.equal(nearestSeries(min, max, 0, y, off), want, `y ${y}`);
  }
  assert.equal(nearestSeries([[null]], [[null]], 0, 1, null), -1);
});

test('the fragment keeps a chosen theme, and nothing without one', () => {
  const limits = { min: 1, max: 250, default: 3 };
  for (const theme of ['light', 'dark']) {
    const hash = formatFragment({ first: 1, last: 2, columns: 3, theme });
    assert.match(hash, new RegExp(`theme=${theme}`));
    assert.equal(parseFragment(hash, limits).theme, theme);
  }
  assert.doesNotMatch(formatFragment({ first: 1, last: 2, columns: 3, theme: null }), /theme/);
  assert.equal(parseFragment('#first=1&theme=blue', limits).theme, undefined);
});

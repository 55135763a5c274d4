// The page's time and value text (web/format.mjs) under Node's own test runner.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import {
  AXIS_SAMPLES, axisLabel, axisSpace, countText, counted, readoutCells, timeAxisLabels, timeText, valueText,
} from '../../web/format.mjs';

test('timeText in UTC with microseconds', () => {
  for (const [us, want] of [
    [0, '1970-01-01T00:00:00.000000Z'],
    [1_798_761_600_123_456, '2027-01-01T00:00:00.123456Z'],
    [-1, '1969-12-31T23:59:59.999999Z'],
  ]) {
    assert.equal(timeText(us, true), want);
  }
});

test('axisLabel is as precise as the ticks are apart', () => {
  const s = 1_798_761_600.5;
  for (const [incr, want] of [
    [86400, '2027-01-01'],
    [3600, '00:00'],
    [10, '00:00:00'],
    [0.02, '00:00:00.500'],
    [0.0005, '00:00:00.500000'],
  ]) {
    assert.equal(axisLabel(s, incr, true), want, `incr ${incr}`);
  }
});

test('axisSpace leaves room for the widest label its ticks get', () => {
  const width = (t) => t.length * 7;
  // For every span, ticks at least `space` apart give labels no wider than space minus the gap.
  for (const spanSeconds of [86400 * 30, 3600, 60, 5, 1, 0.2, 0.05, 0.002, 0.0002]) {
    const dim = 1200;
    const space = axisSpace(spanSeconds, dim, width, 20);
    const incr = (spanSeconds * space) / dim; // the least increment uPlot may choose
    const label = axisLabel(1_798_761_600, incr, true);
    assert.ok(width(label) + 20 <= space, `${spanSeconds} s: '${label}' in ${space} px`);
  }
  assert.ok(AXIS_SAMPLES.micros.length > AXIS_SAMPLES.millis.length);
});

test('valueText', () => {
  for (const [lo, hi, want] of [[null, null, '-'], [5, 5, '5'], [1, 9, '1..9'], [0, 0, '0']]) {
    assert.equal(valueText(lo, hi), want);
  }
});

test('readoutCells: each cell as wide as its kind can need, whatever the values', () => {
  const d = { time_us: [1_798_761_600_000_000, 1_798_761_600_000_001], block: [7, 1234], word: [0, 249],
    min: [[5, 65535], [null, 0]], max: [[5, 65535], [null, 65535]] };
  const at = (i, off = new Set()) => readoutCells(d, i, { utc: true, off, inline: 8, lastBlock: 99999 });
  assert.deepEqual(at(0).map((c) => c.text), ['2027-01-01T00:00:00.000000Z', 'block 7', 'word 0', 'v0 5', 'v1 -']);
  assert.deepEqual(at(1).map((c) => c.text).slice(1), ['block 1234', 'word 249', 'v0 65535', 'v1 0..65535']);
  assert.deepEqual(at(0).map((c) => c.ch), at(1).map((c) => c.ch));
  for (const c of [...at(0), ...at(1)]) assert.ok(c.text.length <= c.ch, c.text);
  assert.equal(at(0, new Set([1])).length, 4);
  const many = (nearest) => readoutCells(d, 1, { utc: false, off: new Set(), inline: 1, nearest });
  assert.equal(many(1)[3].text, 'nearest v1 0..65535');
  assert.equal(many(-1)[3].text, 'nearest -');
  assert.equal(many(-1)[3].ch, many(1)[3].ch);
  assert.equal(many(1)[0].text.length, many(1)[0].ch);
});

test('countText and counted: thousands apart, one without a plural', () => {
  for (const [n, want] of [[0, '0'], [999, '999'], [1000, '1,000'], [1234567, '1,234,567'], [-12345, '-12,345']]) {
    assert.equal(countText(n), want);
  }
  assert.equal(counted(1, 'block'), '1 block');
  assert.equal(counted(0, 'block'), '0 blocks');
  assert.equal(counted(2500, 'byte'), '2,500 bytes');
  assert.equal(counted(3, 'backward step'), '3 backward steps');
});

test('timeAxisLabels: the date where the view leaves the first day or spans midnight', () => {
  const day0 = 1_798_761_600;  // 2027-01-01T00:00:00Z
  const start = day0 * 1e6;
  const ticks = (from, n, incr) => Array.from({ length: n }, (_, i) => from + i * incr);
  // On the first day: times alone.
  assert.deepEqual(timeAxisLabels(ticks(day0 + 3600, 3, 60), 60, true, { min: day0 + 3600, max: day0 + 3720, startUs: start }),
    ['01:00', '01:01', '01:02']);
  // A later day: the date under the first tick only.
  const later = day0 + 86400 + 7200;
  assert.deepEqual(timeAxisLabels(ticks(later, 3, 1), 1, true, { min: later, max: later + 2, startUs: start }),
    ['02:00:00\n2027-01-02', '02:00:01', '02:00:02']);
  // Across midnight: the date under the first tick and under the first of the new day.
  const eve = day0 + 86400 - 120;
  assert.deepEqual(timeAxisLabels(ticks(eve, 4, 60), 60, true, { min: eve, max: eve + 180, startUs: eve * 1e6 }),
    ['23:58\n2027-01-01', '23:59', '00:00\n2027-01-02', '00:01']);
  // Ticks a day apart are dates already.
  assert.deepEqual(timeAxisLabels(ticks(day0, 2, 86400), 86400, true, { min: day0, max: day0 + 86400, startUs: start }),
    ['2027-01-01', '2027-01-02']);
  // Without a known start, only midnight counts.
  assert.deepEqual(timeAxisLabels(ticks(later, 2, 1), 1, true, { min: later, max: later + 1 }), ['02:00:00', '02:00:01']);
});

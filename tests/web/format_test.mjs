// The page's time and value text (web/format.mjs) under Node's own test runner.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { AXIS_SAMPLES, axisLabel, axisSpace, timeText, valueText } from '../../web/format.mjs';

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

// The spectrum panel's arithmetic (web/spectrum.mjs).
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { autoSize, binWidth, peaks, segmentsOf, seriesSamples } from '../../web/spectrum.mjs';

test('segments every half segment, as blocktool spectrum counts them', () => {
  for (const [samples, size, want] of [[1023, 1024, 0], [1024, 1024, 1], [1535, 1024, 1], [1536, 1024, 2], [33200, 4096, 15]]) {
    assert.equal(segmentsOf(samples, size), want, `${samples} ${size}`);
  }
});

test('autoSize: the largest power of two with at least 8 segments, within 256..65536', () => {
  for (const [samples, want] of [[0, 256], [1000, 256], [4.5 * 256, 256], [4.5 * 1024, 1024], [4.5 * 1024 - 1, 512],
    [33200, 4096], [1e9, 65536]]) {
    const got = autoSize(samples);
    assert.equal(got, want, String(samples));
    if (got > 256 && got < 65536) {
      assert.ok(segmentsOf(samples, got) >= 8);
      assert.ok(segmentsOf(samples, got * 2) < 8);
    }
  }
});

test('seriesSamples: the words of series s in each block', () => {
  assert.equal(seriesSamples(0, 399, 249, 3, 1), 400 * 83);
  assert.equal(seriesSamples(0, 0, 249, 250, 248), 1);
  assert.equal(seriesSamples(0, 0, 249, 250, 249), 0);
  assert.equal(seriesSamples(10, 19, 249, 2, 0), 10 * 125);
  assert.equal(seriesSamples(10, 19, 249, 2, 1), 10 * 124);
});

test('binWidth is rate over size', () => {
  assert.equal(binWidth(1000, 1024), 1000 / 1024);
});

test('peaks: local maxima, largest first, DC and plateaus once', () => {
  const f = [0, 1, 2, 3, 4, 5, 6, 7, 8];
  const m = [9, 1, 5, 2, 2, 7, 7, 3, 4];
  assert.deepEqual(peaks(f, m, 5).map((p) => [p.freq, p.magnitude]), [[5, 7], [2, 5], [8, 4]]);
  assert.deepEqual(peaks(f, m, 1).map((p) => p.k), [5]);
  assert.deepEqual(peaks([0, 1], [0, 0]), []);
  assert.deepEqual(peaks([0, 1, 2, 3], [1, 5, 5, 9]).map((p) => p.k), [3]);
});

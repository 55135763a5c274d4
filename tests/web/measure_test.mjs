// The page's measurements (web/measure.mjs) under Node's own test runner: the requests that
// follow the view, the cursors' values, crossings' starting points, panes, spectrum helpers.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import {
  Latest, binOfSample, compactPanes, cursorValue, deltaText, differenceText, findPath,
  logMagnitudes, nearestIndex, paneHeights, paneOff, rangeText, rateText, searchStart, statText,
} from '../../web/measure.mjs';

// Timers run by hand: run() fires every timer due, in order.
const handTimers = () => {
  let now = 0;
  const due = new Map();
  let id = 0;
  return {
    set: (fn, ms) => { due.set(++id, { fn, at: now + ms }); return id; },
    clear: (t) => due.delete(t),
    advance(ms) {
      now += ms;
      for (const [k, t] of [...due].sort((x, y) => x[1].at - y[1].at)) {
        if (t.at <= now) { due.delete(k); t.fn(); }
      }
    },
  };
};

// A fetcher whose answers the test releases: release(i) answers the i-th request.
const heldFetcher = () => {
  const asked = [];
  const fetcher = (p) => new Promise((resolve, reject) => asked.push({ p, resolve, reject }));
  return { asked, fetcher };
};
const settle = () => new Promise((r) => setImmediate(r));

test('Latest waits for the asks to stop and sends only the last', async () => {
  const timers = handTimers();
  const { asked, fetcher } = heldFetcher();
  const got = [];
  const l = new Latest(100, fetcher, (a, e, p) => got.push([a, e, p]), timers);
  for (let i = 0; i < 50; i++) {
    l.ask(i);
    timers.advance(20);
  }
  assert.equal(asked.length, 0, 'nothing while the asks come faster than the delay');
  timers.advance(100);
  assert.deepEqual(asked.map((a) => a.p), [49]);
  asked[0].resolve('answer 49');
  await settle();
  assert.deepEqual(got, [['answer 49', null, 49]]);
});

test('Latest keeps one request in flight and drops stale answers', async () => {
  const timers = handTimers();
  const { asked, fetcher } = heldFetcher();
  const got = [];
  const l = new Latest(10, fetcher, (a, e) => got.push(a ?? e.message), timers);
  l.ask('a');
  timers.advance(10);
  l.ask('b');
  timers.advance(10);
  l.ask('c');
  timers.advance(10);
  assert.deepEqual(asked.map((a) => a.p), ['a'], 'b and c wait for a');
  asked[0].resolve('A');
  await settle();
  assert.deepEqual(got, [], "a's answer is stale");
  assert.deepEqual(asked.map((a) => a.p), ['a', 'c'], 'only the newest follows');
  l.ask('d');
  asked[1].resolve('C');
  await settle();
  assert.deepEqual(got, [], "c's answer is stale once d is asked");
  timers.advance(10);
  asked[2].reject(new Error('refused d'));
  await settle();
  assert.deepEqual(got, ['refused d']);
  assert.equal(l.sent, 3);
  l.ask('e');
  l.cancel();
  timers.advance(50);
  assert.equal(asked.length, 3, 'a cancelled ask is not sent');
});

test('statText: whole numbers whole, others to seven digits, null as a dash', () => {
  for (const [v, want] of [[null, '-'], [0, '0'], [65535, '65535'], [1 / 3, '0.3333333'],
    [12345.678912, '12345.68'], [-2.5e-9, '-2.5e-9']]) {
    assert.equal(statText(v), want, String(v));
  }
});

// Bins of a view at sample level (blocks 10..11, 3 words a row) and one at block level.
const samples = {
  first: 10, last: 11, block: [10, 10, 10, 11, 11], word: [0, 3, 6, 0, 3],
  min: [[1, 2, 3, 4, 5], [10, null, 30, 40, 50]], max: [[1, 2, 3, 4, 5], [10, null, 30, 40, 50]],
};
const grouped = { first: 0, last: 799, block: [0, 200, 400, 600], word: [0, 0, 0, 0], min: [[1, 5, 2, 8]], max: [[4, 9, 3, 8]] };

test('binOfSample and cursorValue find the bin holding a sample', () => {
  for (const [block, word, want] of [[9, 0, -1], [10, 0, 0], [10, 2, 0], [10, 3, 1], [10, 200, 2],
    [11, 0, 3], [11, 248, 4]]) {
    assert.equal(binOfSample(samples.block, samples.word, block, word), want, `${block}/${word}`);
  }
  assert.equal(binOfSample([], [], 0, 0), -1);
  for (const [d, cursor, s, want] of [
    [samples, { block: 10, word: 3 }, 0, { lo: 2, hi: 2 }],
    [samples, { block: 11, word: 4 }, 1, { lo: 50, hi: 50 }],
    [samples, { block: 10, word: 3 }, 1, null],
    [samples, { block: 12, word: 0 }, 0, null],
    [samples, { block: 9, word: 0 }, 0, null],
    [samples, { block: 10, word: 0 }, 5, null],
    [grouped, { block: 250, word: 7 }, 0, { lo: 5, hi: 9 }],
    [null, { block: 0, word: 0 }, 0, null],
  ]) {
    assert.deepEqual(cursorValue(d, cursor, s), want, JSON.stringify(cursor));
  }
});

test('values, differences, Δt and 1/Δt as text', () => {
  assert.equal(rangeText({ lo: 3, hi: 3 }), '3');
  assert.equal(rangeText({ lo: 3, hi: 7 }), '3..7');
  assert.equal(rangeText(null), '-');
  for (const [a, b, want] of [
    [{ lo: 10, hi: 10 }, { lo: 25, hi: 25 }, '15'],
    [{ lo: 25, hi: 25 }, { lo: 10, hi: 10 }, '-15'],
    [{ lo: 1, hi: 4 }, { lo: 5, hi: 9 }, '1..8'],
    [null, { lo: 1, hi: 1 }, '-'],
  ]) {
    assert.equal(differenceText(a, b), want);
  }
  assert.equal(deltaText(250000), '0.250000 s');
  assert.equal(deltaText(-1500), '-0.001500 s');
  assert.equal(rateText(250000), '4 Hz');
  assert.equal(rateText(-3000), '333.3333 Hz');
  assert.equal(rateText(0), '-');
});

test('crossing searches start at the cursor, else at the edge ahead', () => {
  const range = { first: 100, last: 200 };
  assert.deepEqual(searchStart('next', null, range, 249), { block: 200, word: 249 });
  assert.deepEqual(searchStart('prev', null, range, 249), { block: 100, word: 0 });
  assert.deepEqual(searchStart('prev', { block: 150, word: 9, time_us: 1 }, range, 249), { block: 150, word: 9 });
  assert.equal(findPath({ columns: 3, series: 1, level: -2.5, rising: false, from: { block: 4, word: 7 }, direction: 'prev' }),
    '/api/find?columns=3&column=1&below=-2.5&from_block=4&from_word=7&direction=prev');
  assert.match(findPath({ columns: 3, series: 0, level: 1e3, rising: true, from: { block: 0, word: 0 }, direction: 'next' }),
    /&above=1000&/);
});

test('panes: renumbered in order, each drawing its own series', () => {
  for (const [pane, columns, of, count] of [
    [[], 3, [0, 0, 0], 1],
    [[0, 3, 3, 7], 4, [0, 1, 1, 2], 3],
    [[5, 5], 2, [0, 0], 1],
    [[2, 0, 9, -1], 4, [1, 0, 2, 0], 3],
  ]) {
    assert.deepEqual(compactPanes(pane, columns), { of, count }, JSON.stringify(pane));
  }
  assert.deepEqual([...paneOff([0, 1, 1, 0], new Set([3]), 0)].sort(), [1, 2, 3]);
  assert.deepEqual([...paneOff([0, 1, 1, 0], new Set([3]), 1)].sort(), [0, 3]);
  assert.deepEqual(paneHeights(500, 1), [500]);
  assert.deepEqual(paneHeights(500, 3), [150, 150, 200]);
  assert.deepEqual(paneHeights(300, 8), [90, 90, 90, 90, 90, 90, 90, 140]);
});

test('spectrum helpers: a log scale without zeros, the frequency nearest the cursor', () => {
  assert.deepEqual(logMagnitudes([0, 2, -1, 1e-9]), [null, 2, null, 1e-9]);
  const f = [0, 10, 20, 30];
  for (const [x, want] of [[-5, 0], [4, 0], [6, 1], [15.1, 2], [29, 3], [100, 3], [NaN, -1]]) {
    assert.equal(nearestIndex(f, x), want, String(x));
  }
  assert.equal(nearestIndex([], 3), -1);
});

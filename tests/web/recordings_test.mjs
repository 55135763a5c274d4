// The list of recordings' arithmetic (web/recordings.mjs) under Node's own test runner.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { fragmentFor, recOfFragment, stripPlaces, timeUs, withRec } from '../../web/recordings.mjs';

test('withRec names the recording on the endpoints about one', () => {
  for (const [path, rec, want] of [
    ['/api/data?first=0&last=9', 3, '/api/data?first=0&last=9&rec=3'],
    ['/api/info', 0, '/api/info?rec=0'],
    ['/api/plot.svg?first=1', 12, '/api/plot.svg?first=1&rec=12'],
    ['/api/limits', 3, '/api/limits'],
    ['/api/recordings', 3, '/api/recordings'],
    ['/api/info', null, '/api/info'],
    ['/view.css', 3, '/view.css'],
  ]) {
    assert.equal(withRec(path, rec), want);
  }
});

test('the fragment keeps rec and opens another without its blocks', () => {
  for (const [hash, want] of [['#first=1&last=9&columns=3&rec=4', 4], ['#rec=x', null],
    ['', null], ['#rec=0', 0], ['#rec=-1', null]]) {
    assert.equal(recOfFragment(hash), want, hash);
  }
  assert.equal(fragmentFor('#first=1&last=9&columns=5&off=0,2&local=1&rec=4', 7),
    '#columns=5&off=0,2&local=1&rec=7');
  assert.equal(recOfFragment(fragmentFor('', 2)), 2);
});

test('timeUs reads the times of info --json', () => {
  assert.equal(timeUs('1970-01-01T00:00:01.000002Z'), 1_000_002);
  assert.equal(timeUs('2027-01-01T00:00:00.250000Z'), Date.UTC(2027, 0, 1) * 1000 + 250_000);
  assert.equal(timeUs('2027-01-01T00:00:00Z'), Date.UTC(2027, 0, 1) * 1000);
  assert.equal(timeUs(null), null);
  assert.equal(timeUs('yesterday'), null);
});

test('stripPlaces puts every recording on one axis, the time between them showing', () => {
  const at = (s) => new Date(Date.UTC(2027, 0, 1, 0, 0, s)).toISOString().replace('Z', '000Z');
  const list = [
    { id: 2, first_time: at(0), last_time: at(100) },
    { id: 0, first_time: at(300), last_time: at(400) },
    { id: 5, first_time: at(400), last_time: at(400) },  // one block: still some pixels
    { id: 1, first_time: null, last_time: null },          // no blocks: not on the strip
  ];
  const got = stripPlaces(list, 400);
  assert.deepEqual(got.map((p) => p.id), [2, 0, 5]);
  assert.deepEqual(got.slice(0, 2).map((p) => [p.left, p.right]), [[0, 100], [300, 400]]);
  assert.deepEqual([got[2].left, got[2].right], [397, 400]);  // kept inside the strip
  assert.deepEqual(stripPlaces([list[3]], 400), []);
  const one = stripPlaces([list[1]], 400);
  assert.deepEqual([one[0].left, one[0].right], [0, 400]);
});

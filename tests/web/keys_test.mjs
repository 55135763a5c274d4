// The page's keys (web/keys.mjs): one table for the handler and the list.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { KEYS, keyAction, keyName } from '../../web/keys.mjs';

test('every key once, each with an action but the ones over several recordings', () => {
  const all = KEYS.flatMap((k) => k.keys);
  assert.equal(new Set(all).size, all.length);
  for (const k of KEYS) {
    assert.ok(k.what.length > 5, k.keys);
    for (const key of k.keys) assert.equal(keyAction(key), k.action);
    assert.equal(k.action == null, k.several === true, k.keys);
  }
  for (const key of ['ArrowUp', '+', '-', 'Home', '0', ',', '.', '<', '>', 'a', 'b', 'Escape', '?']) {
    assert.ok(keyAction(key), key);
  }
  assert.equal(keyAction('q'), null);
  assert.equal(keyAction('A'), null);
  assert.equal(keyName('ArrowLeft'), '\u2190 Left');
  assert.equal(keyName('>'), '>');
});

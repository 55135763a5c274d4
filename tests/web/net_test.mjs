// The page's server access (web/net.mjs) against a stand-in fetch: the token header, a download
// link's token, progress for a slow answer, a server gone and back, the failures it reports.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { Refused, Server, Stale, Unreachable } from '../../web/net.mjs';

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// fetch answered by `answer(path, init)`: a {status, body, after} or 'refuse' (no connection).
const standIn = (answer) => {
  const calls = [];
  globalThis.fetch = async (path, init) => {
    calls.push({ path, ...init });
    const a = answer(path, init);
    if (a.after) await sleep(a.after);
    if (a === 'refuse' || a.refuse) throw new TypeError('Failed to fetch');
    return {
      ok: a.status >= 200 && a.status < 300, status: a.status, statusText: 'x',
      text: async () => a.body ?? '', json: async () => JSON.parse(a.body),
    };
  };
  return calls;
};

const hooks = () => {
  const seen = { down: 0, up: 0, progress: [] };
  return { seen, hooks: { down: () => seen.down++, up: () => seen.up++, progress: (t) => seen.progress.push(t) } };
};

test('the token goes as a header, and into a link', async () => {
  const calls = standIn(() => ({ status: 200, body: '{"a":1}' }));
  const { hooks: h } = hooks();
  const s = new Server('abc', h);
  assert.deepEqual(await s.json('/api/info'), { a: 1 });
  assert.equal(calls[0].headers['X-Blocktool-Token'], 'abc');
  assert.equal(s.link('/api/csv?first=1'), '/api/csv?first=1&token=abc');
  assert.equal(s.link('/api/csv'), '/api/csv?token=abc');
});

test('a refusal carries the server\'s reason; a HEAD that fails asks for it', async () => {
  const calls = standIn((path, init) => (init.method === 'HEAD' ? { status: 400 } : { status: 400, body: 'columns must be in 1..250\n' }));
  const { hooks: h, seen } = hooks();
  const s = new Server('t', h);
  await assert.rejects(s.check('/api/csv?columns=0'), (e) => e instanceof Refused && e.status === 400 &&
    e.message === 'columns must be in 1..250');
  assert.deepEqual(calls.map((c) => c.method), ['HEAD', 'GET']);
  assert.equal(seen.down, 0);
});

test('progress shows while an answer takes longer than the bound, and goes', async () => {
  standIn(() => ({ status: 200, body: '1', after: 120 }));
  const { hooks: h, seen } = hooks();
  const s = new Server('t', h, { progressMs: 40 });
  await s.json('/api/data', 'the data');
  const shown = seen.progress.filter((t) => t !== '');
  assert.ok(shown.length >= 1, JSON.stringify(seen.progress));
  assert.match(shown[0], /^waiting for the data: \d+\.\d s$/);
  assert.equal(seen.progress.at(-1), '');
  standIn(() => ({ status: 200, body: '1' }));
  const quick = hooks();
  await new Server('t', quick.hooks, { progressMs: 40 }).json('/api/data');
  await sleep(60);
  assert.deepEqual(quick.seen.progress.filter((t) => t !== ''), []);
});

test('a server gone: down once, requests fail at once, probed at the bound until back', async () => {
  let up = false;
  const calls = standIn(() => (up ? { status: 200, body: '{}' } : 'refuse'));
  const { hooks: h, seen } = hooks();
  const s = new Server('t', h, { probeMs: 50 });
  await assert.rejects(s.json('/api/marks'), Unreachable);
  assert.equal(seen.down, 1);
  assert.ok(s.down);
  const before = calls.length;
  await assert.rejects(s.json('/api/data'), Unreachable);
  await assert.rejects(s.check('/api/csv'), Unreachable);
  assert.equal(calls.length, before, 'nothing sent while down');
  await sleep(180);
  const probes = calls.length - before;
  // Never more often than the bound (a loaded machine may ask less often).
  assert.ok(probes >= 1 && probes <= 4, `${probes} probes in 180 ms at 50 ms`);
  assert.equal(seen.down, 1);
  up = true;
  for (let waited = 0; seen.up === 0 && waited < 5000; waited += 10) await sleep(10);
  assert.equal(seen.up, 1);
  assert.ok(!s.down);
  assert.deepEqual(await s.json('/api/info'), {});
  await sleep(120);
  const probed = calls.filter((c) => c.path === '/api/limits').length;
  await sleep(120);
  assert.equal(calls.filter((c) => c.path === '/api/limits').length, probed, 'no probes once back');
});

test('a refused token is a stale page: Stale, and stale() once', async () => {
  standIn((path) => (path.startsWith('/api/info')
    ? { status: 403, body: 'forbidden: no valid token\n' }
    : { status: 403, body: 'forbidden: unknown Host header' }));
  let stale = 0;
  const { hooks: h } = hooks();
  const s = new Server('old', { ...h, stale: () => stale++ });
  await assert.rejects(s.json('/api/limits'), (e) => e instanceof Refused && !(e instanceof Stale));
  assert.equal(stale, 0);
  await assert.rejects(s.json('/api/info'), (e) => e instanceof Stale && e.status === 403);
  await assert.rejects(s.json('/api/info'), Stale);
  assert.equal(stale, 1);
  assert.equal(s.stale, true);
});

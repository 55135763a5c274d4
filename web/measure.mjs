// The page's measurements without the page: requests that follow the view (debounced, one in
// flight, the newest answer only), the two cursors' values from the bins, crossings' starting
// points, the panes' share of the series, and the text of it all.

// Asks `fetcher(params)` for the newest params only: `delayMs` after the last ask, never two at
// a time (an ask while one is in flight waits for it), and `deliver(answer, error, params)`
// sees only the answer to the newest ask. timers: {set, clear} (setTimeout, clearTimeout by default).
export class Latest {
  constructor(delayMs, fetcher, deliver, timers = {}) {
    this.delayMs = delayMs;
    this.fetcher = fetcher;
    this.deliver = deliver;
    this.set = timers.set || ((fn, ms) => setTimeout(fn, ms));
    this.clear = timers.clear || ((t) => clearTimeout(t));
    this.seq = 0;
    this.timer = null;
    this.busy = false;
    this.waiting = null;
    this.sent = 0;
  }

  ask(params) {
    const seq = ++this.seq;
    if (this.timer != null) this.clear(this.timer);
    this.timer = this.set(() => {
      this.timer = null;
      this.send(seq, params);
    }, this.delayMs);
  }

  // Forget any pending ask: an answer still on its way is dropped.
  cancel() {
    this.seq++;
    if (this.timer != null) this.clear(this.timer);
    this.timer = null;
    this.waiting = null;
  }

  async send(seq, params) {
    if (this.busy) {
      this.waiting = { seq, params };
      return;
    }
    this.busy = true;
    this.sent++;
    let answer = null;
    let error = null;
    try {
      answer = await this.fetcher(params);
    } catch (e) {
      error = e;
    }
    this.busy = false;
    if (seq === this.seq) this.deliver(answer, error, params);
    const next = this.waiting;
    this.waiting = null;
    if (next && next.seq === this.seq) this.send(next.seq, next.params);
  }
}

// A statistic as text: '-' for null, integers whole, the rest to 7 significant digits.
export const statText = (v) => {
  if (v == null) return '-';
  if (Number.isInteger(v)) return String(v);
  return String(Number(v.toPrecision(7)));
};

// The index of the last bin that starts at or before the sample at (block, word) (bins in file
// order), or -1.
export const binOfSample = (blocks, words, block, word) => {
  const before = (i) => blocks[i] < block || (blocks[i] === block && words[i] <= word);
  if (!blocks.length || !before(0)) return -1;
  let lo = 0;
  let hi = blocks.length - 1;
  while (lo < hi) {
    const mid = (lo + hi + 1) >> 1;
    if (before(mid)) lo = mid; else hi = mid - 1;
  }
  return lo;
};

// Series s at a cursor {block, word} from the bins: {lo, hi} (equal where the bin holds one
// sample of s), or null where the cursor lies outside the bins or its bin holds no sample of s.
export const cursorValue = (d, cursor, s) => {
  if (!d || !cursor || cursor.block < d.first || cursor.block > d.last) return null;
  const i = binOfSample(d.block, d.word, cursor.block, cursor.word);
  if (i < 0 || !d.min[s] || d.min[s][i] == null) return null;
  return { lo: d.min[s][i], hi: d.max[s][i] };
};

export const rangeText = (v) => (v == null ? '-' : v.lo === v.hi ? String(v.lo) : `${v.lo}..${v.hi}`);

// B - A: exact where both are, else the range it can take.
export const differenceText = (a, b) => {
  if (!a || !b) return '-';
  const lo = b.lo - a.hi;
  const hi = b.hi - a.lo;
  return lo === hi ? String(lo) : `${lo}..${hi}`;
};

// Δt between two times in microseconds, in seconds with six decimals, and 1/Δt in Hz.
export const deltaText = (us) => `${us < 0 ? '-' : ''}${(Math.abs(us) / 1e6).toFixed(6)} s`;
export const rateText = (us) => (us === 0 ? '-' : `${statText(1e6 / Math.abs(us))} Hz`);

// Where a crossing search starts: the cursor where there is one, else the view's edge in the
// search's direction (its last word for next, its first for prev).
export const searchStart = (direction, cursor, range, lastWord) => {
  if (cursor) return { block: cursor.block, word: cursor.word };
  return direction === 'prev' ? { block: range.first, word: 0 } : { block: range.last, word: lastWord };
};

export const findPath = ({ columns, series, level, rising, from, direction }) =>
  `/api/find?columns=${columns}&column=${series}&${rising ? 'above' : 'below'}=${encodeURIComponent(level)}` +
  `&from_block=${from.block}&from_word=${from.word}&direction=${direction}`;

export const MAX_PANES = 8;

// The panes' series: pane[s] (0-based, missing ones 0) renumbered so that the used panes are
// 0..k-1 in their order; {of: pane of each series, count: k}.
export const compactPanes = (pane, columns) => {
  const of = [];
  for (let s = 0; s < columns; s++) of.push(Math.min(MAX_PANES - 1, Math.max(0, pane[s] | 0)));
  const used = [...new Set(of)].sort((a, b) => a - b);
  const index = new Map(used.map((p, i) => [p, i]));
  return { of: of.map((p) => index.get(p)), count: Math.max(1, used.length) };
};

// The series a pane does not draw: those of other panes and those turned off.
export const paneOff = (of, off, p) => {
  const out = new Set(off);
  for (let s = 0; s < of.length; s++) if (of[s] !== p) out.add(s);
  return out;
};

// Heights of `n` panes sharing `total` pixels, the last one also holding the time axis.
export const paneHeights = (total, n, axis = 50, least = 90) => {
  const each = Math.max(least, Math.floor((total - axis) / n));
  return Array.from({ length: n }, (_, i) => (i === n - 1 ? each + axis : each));
};

// The magnitudes for a log scale: zeros (and anything not positive) left out.
export const logMagnitudes = (m) => m.map((v) => (v > 0 ? v : null));

// The index of the frequency nearest `f` (freqs ascending), or -1.
export const nearestIndex = (freqs, f) => {
  if (!freqs.length || !Number.isFinite(f)) return -1;
  let lo = 0;
  let hi = freqs.length - 1;
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    if (freqs[mid] < f) lo = mid + 1; else hi = mid;
  }
  return lo > 0 && f - freqs[lo - 1] < freqs[lo] - f ? lo - 1 : lo;
};

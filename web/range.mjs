// The view's arithmetic without the page: block ranges (clamp, zoom, pan, follow), the address
// fragment that keeps a view, the y limits, the time that holds no samples, the series nearest
// a point. Blocks are 0-based and inclusive; a range is {first, last}.

// The range clipped to a recording of `blocks` blocks: 0 <= first <= last <= blocks - 1.
export const clampRange = (first, last, blocks) => {
  const max = Math.max(0, blocks - 1);
  const f = Math.max(0, Math.min(Math.round(first) || 0, max));
  const l = Math.max(f, Math.min(Math.round(last) || 0, max));
  return { first: f, last: l };
};

export const span = (r) => r.last - r.first + 1;

// `n` blocks from about `first`, moved inside the recording rather than shortened.
export const placeSpan = (first, n, blocks) => {
  const len = Math.max(1, Math.min(Math.round(n), Math.max(1, blocks)));
  const f = Math.max(0, Math.min(Math.round(first), Math.max(0, blocks - len)));
  return clampRange(f, f + len - 1, blocks);
};

// Zoom by `factor` (< 1 in, > 1 out) about block `centre` (default the middle), which keeps its
// share of the width. Each step changes the span by at least one block while it can, so that
// the wheel neither sticks at one block nor stops short of it.
export const zoomRange = (r, factor, centre, blocks) => {
  const n = span(r);
  let next = Math.round(n * factor);
  if (factor > 1) next = Math.max(next, n + 1);
  else if (factor < 1) next = Math.min(next, n - 1);
  next = Math.max(1, next);
  const c = centre ?? (r.first + r.last) / 2;
  const share = n > 1 ? (c - r.first) / (n - 1) : 0.5;
  return placeSpan(c - share * (next - 1), next, blocks);
};

// Move by `share` of the span (negative: to earlier blocks), by one block at least.
export const panRange = (r, share, blocks) => {
  const n = span(r);
  const step = Math.round(n * share) || Math.sign(share);
  return placeSpan(r.first + step, n, blocks);
};

// A range of the same span starting `shift` blocks from `r`.
export const shiftRange = (r, shift, blocks) => placeSpan(r.first + Math.round(shift), span(r), blocks);

// `n` blocks about `block`.
export const centreOn = (block, n, blocks) => placeSpan(block - Math.floor(n / 2), n, blocks);

// Following: the same span, ending at the newest block.
export const followRange = (r, blocks) => placeSpan(blocks - span(r), span(r), blocks);

const wholeNumber = (text) => (/^\d+$/.test(text) ? Number(text) : null);

// The y limits typed into the two fields: an empty field is automatic for that end.
// {lo, hi} (numbers or null), or {error} for text that is no number or an empty or inverted range.
export const parseYLimits = (loText, hiText) => {
  const read = (t) => {
    const s = String(t ?? '').trim();
    if (s === '') return null;
    const v = Number(s);
    return Number.isFinite(v) ? v : NaN;
  };
  const lo = read(loText);
  const hi = read(hiText);
  if (Number.isNaN(lo) || Number.isNaN(hi)) return { error: 'y limits must be numbers' };
  if (lo != null && hi != null && lo >= hi) {
    return { error: `y range ${lo}..${hi} is ${lo === hi ? 'empty' : 'inverted'}: the lower limit must be less than the upper` };
  }
  return { lo, hi };
};

// The y scale: the data's extent with 5 % room, where a fixed limit replaces its end.
export const yRange = (dataLo, dataHi, fixed) => {
  let lo = 0;
  let hi = 1;
  if (dataLo <= dataHi) {
    const room = Math.max(1, (dataHi - dataLo) * 0.05);
    lo = dataLo - room;
    hi = dataHi + room;
  }
  if (fixed && fixed.lo != null) lo = fixed.lo;
  if (fixed && fixed.hi != null) hi = fixed.hi;
  if (lo >= hi) {
    // One end fixed beyond the data: the automatic end gives way.
    const room = Math.max(1, Math.abs(fixed && fixed.lo != null ? lo : hi) * 0.05);
    if (fixed && fixed.lo != null) hi = lo + room; else lo = hi - room;
  }
  return [lo, hi];
};

// The view kept in the address's fragment: first, last, columns, off (series turned off),
// local (local time), y=LO..HI (fixed y limits, an end empty where automatic), panes (the pane
// of each series), a and b (the cursors: block,word,time_us), thr (the threshold:
// series,level,up|down), fft (the spectrum: series,size), theme (light or dark, where chosen).
export const parseFragment = (hash, columnsLimit) => {
  const h = new URLSearchParams(String(hash).replace(/^#/, ''));
  const out = {};
  for (const key of ['first', 'last']) {
    const v = h.has(key) ? wholeNumber(h.get(key)) : null;
    if (v != null) out[key] = v;
  }
  if (h.has('columns')) {
    const c = wholeNumber(h.get('columns'));
    const { min, max } = columnsLimit;
    out.columns = Math.min(max, Math.max(min, c ?? columnsLimit.default));
  }
  if (h.has('off')) {
    out.off = new Set(h.get('off').split(',').map(wholeNumber).filter((x) => x != null));
  }
  if (h.has('local')) out.utc = false;
  if (h.get('theme') === 'light' || h.get('theme') === 'dark') out.theme = h.get('theme');
  if (h.has('y')) {
    const m = /^(.*)\.\.(.*)$/.exec(h.get('y'));
    const y = m ? parseYLimits(m[1], m[2]) : { error: 'bad' };
    if (!y.error && (y.lo != null || y.hi != null)) out.y = y;
  }
  const list = (key) => (h.has(key) ? h.get(key).split(',') : null);
  const panes = list('panes');
  if (panes) {
    const p = panes.map(wholeNumber);
    if (p.every((x) => x != null)) out.panes = p;
  }
  for (const key of ['a', 'b']) {
    const c = list(key);
    const n = c && c.length === 3 ? [wholeNumber(c[0]), wholeNumber(c[1]), Number(c[2])] : null;
    if (n && n[0] != null && n[1] != null && /^-?\d+$/.test(c[2])) out[key] = { block: n[0], word: n[1], time_us: n[2] };
  }
  const thr = list('thr');
  if (thr && thr.length === 3 && wholeNumber(thr[0]) != null && thr[1].trim() !== '' &&
      Number.isFinite(Number(thr[1])) && (thr[2] === 'up' || thr[2] === 'down')) {
    out.threshold = { series: wholeNumber(thr[0]), level: Number(thr[1]), rising: thr[2] === 'up' };
  }
  const fft = list('fft');
  if (fft && fft.length === 2 && wholeNumber(fft[0]) != null && wholeNumber(fft[1]) != null) {
    out.spectrum = { series: wholeNumber(fft[0]), size: wholeNumber(fft[1]) };
  }
  return out;
};

export const formatFragment = (v) => {
  const h = new URLSearchParams();
  h.set('first', v.first);
  h.set('last', v.last);
  h.set('columns', v.columns);
  if (v.off && v.off.size) h.set('off', [...v.off].sort((a, b) => a - b).join(','));
  if (v.utc === false) h.set('local', '1');
  if (v.y) h.set('y', `${v.y.lo ?? ''}..${v.y.hi ?? ''}`);
  if (v.panes && v.panes.some((p) => p)) h.set('panes', v.panes.join(','));
  for (const key of ['a', 'b']) {
    const c = v[key];
    if (c) h.set(key, `${c.block},${c.word},${c.time_us}`);
  }
  const t = v.threshold;
  if (t) h.set('thr', `${t.series},${t.level},${t.rising ? 'up' : 'down'}`);
  if (v.spectrum) h.set('fft', `${v.spectrum.series},${v.spectrum.size}`);
  if (v.theme) h.set('theme', v.theme);
  return '#' + h.toString().replace(/%2C/g, ',');
};

// The time spans (in the bins' units) inside the bins' extent that hold no sample: the holes
// between runs of bins, a run ending at each bin that follows a gap or a backward step. A step
// back leaves no hole where the runs overlap in time.
export const emptySpans = (times, gap) => {
  const runs = [];
  let lo = Infinity;
  let hi = -Infinity;
  for (let i = 0; i < times.length; i++) {
    if (i > 0 && gap[i]) {
      runs.push([lo, hi]);
      lo = Infinity;
      hi = -Infinity;
    }
    lo = Math.min(lo, times[i]);
    hi = Math.max(hi, times[i]);
  }
  if (times.length) runs.push([lo, hi]);
  runs.sort((a, b) => a[0] - b[0]);
  const out = [];
  let end = -Infinity;
  for (const [a, b] of runs) {
    if (a > end && end > -Infinity) out.push([end, a]);
    end = Math.max(end, b);
  }
  return out;
};

// The index of the last bin that starts at or before `block` (bins in block order), or -1.
export const binOfBlock = (blocksOfBins, block) => {
  let lo = 0;
  let hi = blocksOfBins.length - 1;
  if (hi < 0 || blocksOfBins[0] > block) return -1;
  while (lo < hi) {
    const mid = (lo + hi + 1) >> 1;
    if (blocksOfBins[mid] <= block) lo = mid; else hi = mid - 1;
  }
  return lo;
};

// The series (not in `off`) whose min..max at bin `i` lies nearest the value `y`, or -1.
export const nearestSeries = (min, max, i, y, off) => {
  let best = -1;
  let bestDistance = Infinity;
  for (let s = 0; s < min.length; s++) {
    if (off && off.has(s)) continue;
    const lo = min[s][i];
    if (lo == null) continue;
    const hi = max[s][i];
    const d = y < lo ? lo - y : y > hi ? y - hi : 0;
    if (d < bestDistance) {
      bestDistance = d;
      best = s;
    }
  }
  return best;
};

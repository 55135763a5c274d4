// blocktool view: the page's wiring. It asks the server for at most one bin a pixel of the
// visible blocks and draws each series' min..max envelope (draw.mjs). Every change of the
// visible blocks goes through setView; every request through the Server of net.mjs. The
// measurements (statistics, cursors, threshold crossings, spectrum) follow the view through
// measure.mjs; the series are shared out over up to 8 stacked panes.
import { Plot } from './draw.mjs';
import { THEMES, themeOf } from './theme.mjs';
import { countText, counted, readoutCells, timeText, valueText } from './format.mjs';
import {
  Latest, MAX_PANES, compactPanes, cursorValue, deltaText, differenceText, findPath, logMagnitudes,
  nearestIndex, paneHeights, paneOff, rangeText, rateText, searchStart, statText,
} from './measure.mjs';
import { Refused, Server, Stale, Unreachable } from './net.mjs';
import { keyAction, mountKeyList, toggleKeyList } from './keys.mjs';
import { drawPicture, pictureTitle } from './picture.mjs';
import { SPECTRUM_SIZES, autoSize, binWidth, peaks, seriesSamples } from './spectrum.mjs';
import { Recordings, timeUs } from './recordings.mjs';
import {
  centreOn, clampRange, followRange, formatFragment, nearestSeries, panRange, parseFragment,
  parseYLimits, shiftRange, span, yRange, zoomRange,
} from './range.mjs';

const INFO_POLL_MS = 2000;
const FOLLOW_POLL_MS = 500;
// Up to this many series the readout line lists them all; above, the nearest one and a table.
const READOUT_INLINE = 8;
// The measurements ask this long after the chart's last answer, so that they never hold up the
// chart's next one while the view keeps moving.
const MEASURE_DELAY_MS = 250;
// The last word of a block: a search for the next crossing from the view's right edge.
const LAST_WORD = 249;

const el = (id) => document.getElementById(id);
const state = {
  range: { first: 0, last: 0 }, blocks: 0, columns: 0,
  follow: false, following: true, resumeFollowing: false,
  utc: true, off: new Set(), y: null, theme: null,
  data: null, whole: null, marks: null, info: null, limits: null,
  seq: 0, requested: 0, cursor: null, shrunkTo: null, infoText: '',
  // The pane of each series (compacted: panes 0..k-1 are used), and what each pane leaves out.
  pane: [], paneOffs: [new Set()], activePane: 0,
  cursors: { a: null, b: null },
  threshold: { series: 0, level: null, rising: true },
  spectrum: { series: null, size: 1024 },
  stats: null, fft: null, fftReason: '',
};

// The test hook (tests/view/browser_test.py, bench/view_bench.py), the page's only global:
//   state()           the view: first, last, blocks, columns, follow, following, down
//   show(first, last) a range change as a person's (pauses following); a Promise
//   chart()           the chart's uPlot object
//   draws             the count of chart draws with data; lastDraw: ms from request to draw;
//                     drawn: {first, last} of the bins drawn last
//   onDraw(fn)        calls fn() after each chart draw
//   exports           [{kind, href, name}] of the downloads started (a PNG's with its title)
//   axisLabels()      the time axis's labels as drawn: [{text, left, right}] in CSS pixels
//   recordings()      over several recordings: {shown, list, bars} (recordings.mjs)
//   panes()           the panes' uPlot objects, top to bottom (chart() is the first)
//   paneOf()          the pane of each series
//   cursors()         the measurement cursors: {a, b}, each {block, word, time_us} or null
//   stats             the /api/stats answer the table shows; statsAsked: requests sent
//   spectrum()        {chart (its uPlot), data (the /api/spectrum answer), reason, asked}
const hook = {
  state: () => ({
    ...state.range, blocks: state.blocks, columns: state.columns, follow: state.follow,
    following: state.following, down: server.down,
  }),
  show: (first, last) => setView({ first, last }),
  chart: () => chart && chart.u,
  draws: 0,
  lastDraw: null,
  drawn: null,
  drawListeners: [],
  onDraw: (fn) => hook.drawListeners.push(fn),
  exports: [],
  recordings: () => recordings.hook(),
  axisLabels: () => (panes.length ? panes[panes.length - 1].axisLabels() : []),
  panes: () => panes.map((p) => p.u),
  paneOf: () => [...state.pane],
  cursors: () => ({ ...state.cursors }),
  stats: null,
  get statsAsked() { return statsAsk.sent; },
  spectrum: () => ({ chart: fftChart, data: state.fft, reason: state.fftReason, asked: fftAsk.sent }),
};
window.blocktoolView = hook;

// The notice line: one text per cause, each cleared when its cause goes.
const notices = new Map();
const notice = (key, text) => {
  if (text) notices.set(key, text); else notices.delete(key);
  el('notice').textContent = [...notices.values()].join('; ');
};

const server = new Server(new URLSearchParams(location.search).get('token'), {
  down: () => {
    notice('server', 'server stopped: cannot reach blocktool view (asking again every 5 s)');
    state.resumeFollowing = state.follow && state.following;
    if (state.follow) setFollowing(false);
  },
  up: () => {
    if (!server.stale) notice('server', '');
    notice('follow', '');
    refresh();
    if (state.resumeFollowing) setFollowing(true);
  },
  progress: (text) => { el('progress').textContent = text; },
  stale: () => notice('server', 'blocktool view was started again: this page belongs to the one before. '
    + 'Open the address the new one printed (the line "view: http://...") to see the recording again'),
});
// Over several recordings, every request from here on names the one shown.
const recordings = new Recordings(server, {
  utc: () => state.utc,
  saved: () => { if (state.limits) saveHash(); },  // not before start() has read the fragment
});

// A failed request in the notice line, under `key`.
const failed = (what, e, key = what) => {
  if (e instanceof Stale) notice(key, '');  // the server notice says why, once
  else if (e instanceof Unreachable) notice(key, `cannot ${what}: the server cannot be reached`);
  else if (e instanceof Refused) notice(key, `cannot ${what}: ${e.message}`);
  else notice(key, `cannot ${what}: ${e && e.message}`);
};

let chart = null;
let panes = [];
let overview = null;
let fftChart = null;
const eachPane = (fn) => { for (const p of panes) fn(p); };
const redrawPanes = () => eachPane((p) => p.schedule());

const plotWidth = () => Math.max(200, el('plot').clientWidth || window.innerWidth - 20);
const chartSize = () => ({ width: plotWidth(), height: Math.max(240, Math.round(window.innerHeight * 0.55)) });

const dataExtent = (d, off) => {
  let lo = Infinity;
  let hi = -Infinity;
  if (d) {
    for (let s = 0; s < d.min.length; s++) {
      if (off.has(s)) continue;
      for (const v of d.min[s]) if (v != null && v < lo) lo = v;
      for (const v of d.max[s]) if (v != null && v > hi) hi = v;
    }
  }
  return [lo, hi];
};

// The theme shown: the one chosen (kept in the fragment), else the system's.
const darkSystem = window.matchMedia('(prefers-color-scheme: dark)');
const theme = () => THEMES[themeOf(state.theme, darkSystem.matches)];
const axisLines = () => ({ stroke: theme().axis, grid: { stroke: theme().grid, width: 1 }, ticks: { stroke: theme().grid, width: 1 } });
const colourOf = (s) => theme().palette[s % theme().palette.length];
const applyTheme = () => {
  document.documentElement.dataset.theme = themeOf(state.theme, darkSystem.matches);
  el('theme').value = state.theme || '';
};

// offOf(): the series the plot leaves out.
const plotView = (offOf, extra) => ({
  utc: () => state.utc,
  theme,
  get off() { return offOf(); },
  yRange: (d) => yRange(...dataExtent(d, offOf()), state.y),
  backwards: () => (state.info ? state.info.backwards.list.map((b) => b.block) : []),
  startUs: () => (state.info ? timeUs(state.info.first_time) : null),
  ...extra,
});

const updatePaneOffs = () => {
  const count = compactPanes(state.pane, state.columns).count;
  state.paneOffs = Array.from({ length: count }, (_, p) => paneOff(state.pane, state.off, p));
};

// The cursors as dashed vertical lines, and the threshold in the pane of its series.
const drawOverlay = (u, p) => {
  const d = state.data;
  const t = state.threshold;
  const inView = (c) => c && c.block >= d.first && c.block <= d.last;
  const line = t.level != null && state.pane[t.series] === p && !state.off.has(t.series);
  if (!d || !(line || inView(state.cursors.a) || inView(state.cursors.b))) return;
  const ctx = u.ctx;
  const { left, top, width, height } = u.bbox;
  ctx.save();
  ctx.beginPath();
  ctx.rect(left, top, width, height);
  ctx.clip();
  ctx.lineWidth = Math.max(1, devicePixelRatio);
  ctx.setLineDash([6 * devicePixelRatio, 4 * devicePixelRatio]);
  ctx.font = `${12 * devicePixelRatio}px system-ui, sans-serif`;
  for (const name of ['a', 'b']) {
    const c = state.cursors[name];
    if (!inView(c)) continue;
    const x = Math.round(u.valToPos(c.time_us / 1e6, 'x', true)) + 0.5;
    ctx.strokeStyle = theme().cursor;
    ctx.beginPath();
    ctx.moveTo(x, top);
    ctx.lineTo(x, top + height);
    ctx.stroke();
    ctx.fillStyle = theme().cursor;
    ctx.fillText(name.toUpperCase(), x + 3 * devicePixelRatio, top + 12 * devicePixelRatio);
  }
  if (line) {
    const y = Math.round(u.valToPos(t.level, 'y', true)) + 0.5;
    ctx.strokeStyle = colourOf(t.series);
    ctx.beginPath();
    ctx.moveTo(left, y);
    ctx.lineTo(left + width, y);
    ctx.stroke();
  }
  ctx.restore();
};

const makePlots = () => {
  for (const p of panes) p.destroy();
  if (overview) overview.destroy();
  el('chart').textContent = '';
  el('overview').textContent = '';
  const layout = compactPanes(state.pane, state.columns);
  state.pane = layout.of;
  const size = chartSize();
  const heights = paneHeights(size.height, layout.count);
  panes = [];
  updatePaneOffs();
  heights.forEach((height, p) => {
    const host = document.createElement('div');
    host.className = 'pane';
    el('chart').append(host);
    const plot = new Plot(host, {
      width: size.width, height, timeAxis: p === heights.length - 1, sync: heights.length > 1 ? 'panes' : null,
      view: plotView(() => state.paneOffs[p] || state.off, { overlay: (u) => drawOverlay(u, p) }),
      onSelect: (l, r) => {
        const a = plot.binAt(l);
        const b = plot.binAt(r);
        if (a >= 0) setView({ first: state.data.block[a], last: state.data.block[b] });
      },
      onCursor: (idx, top) => {
        if (p !== state.activePane) return;
        state.cursor = idx;
        readout(idx, top);
      },
      onDrawn: () => {
        hook.draws++;
        hook.lastDraw = performance.now() - state.requested;
        hook.drawn = { first: plot.bins.first, last: plot.bins.last };
        for (const fn of hook.drawListeners) fn();
      },
    });
    const over = plot.u.over;
    over.addEventListener('dblclick', (e) => { e.stopPropagation(); showAll(); }, true);
    over.addEventListener('wheel', (e) => onWheel(e, plot), { passive: false });
    over.addEventListener('mousedown', (e) => onPanStart(e, plot), true);
    over.addEventListener('mouseenter', () => { state.activePane = p; });
    over.addEventListener('click', (e) => onClick(e, plot));
    panes.push(plot);
  });
  chart = panes[0];
  overview = new Plot(el('overview'), { width: plotWidth(), height: 70, overview: true, view: plotView(() => state.off, { window: () => state.data }) });
  overview.u.over.addEventListener('mousedown', onOverviewDrag);
  if (state.data) eachPane((p) => p.show(state.data));
  if (state.whole) overview.show(state.whole);
};

const saveHash = () => {
  const t = state.threshold;
  history.replaceState(null, '', formatFragment({
    ...state.range, columns: state.columns, off: state.off, utc: state.utc, y: state.y, theme: state.theme,
    panes: state.pane, a: state.cursors.a, b: state.cursors.b,
    threshold: t.level != null ? t : null,
    spectrum: state.spectrum.series != null ? state.spectrum : null,
  }) + recordings.fragment());
};

const rangeLine = () => {
  if (state.limits && state.blocks === 0) {
    el('range').textContent = 'the recording holds no blocks yet';
    return;
  }
  const d = state.data;
  const bins = d ? `, ${counted(d.time_us.length, 'bin')}` : '';
  el('range').textContent = `blocks ${state.range.first}..${state.range.last} of ${countText(state.blocks)}${bins}`;
};

// Asks for the visible range; answers that come back after a newer request are dropped.
const load = async () => {
  const seq = ++state.seq;
  const { first, last } = state.range;
  const width = Math.max(1, Math.round(chart.u.bbox.width / devicePixelRatio));
  state.requested = performance.now();
  let d;
  try {
    d = await server.json(`/api/data?first=${first}&last=${last}&columns=${state.columns}&width=${width}`, 'the data');
  } catch (e) {
    if (seq === state.seq) failed('load the data', e, 'data');
    return;
  }
  if (seq !== state.seq) return;
  notice('data', '');
  state.data = d;
  if (d.blocks !== state.blocks) blocksChanged(d.blocks);
  eachPane((p) => p.show(d));
  overview.schedule();
  rangeLine();
  measure();
  if (state.cursors.a || state.cursors.b) measureTable();
};

const loadWhole = async () => {
  const width = Math.max(1, Math.round(overview.u.bbox.width / devicePixelRatio));
  try {
    state.whole = await server.json(`/api/data?first=0&last=${Number.MAX_SAFE_INTEGER}&columns=${state.columns}&width=${width}`, 'the overview');
  } catch (e) {
    return;
  }
  overview.show(state.whole);
};

const pause = () => {
  if (state.follow && state.following) setFollowing(false);
};

// Every change of the visible blocks: clipped to the recording, kept in the address, loaded.
// byPerson pauses following.
const setView = (r, byPerson = true) => {
  // Without the server the view stays as drawn, and its range line with it.
  if (server.down) {
    notice('data', 'cannot load the data: the server cannot be reached');
    return Promise.resolve();
  }
  if (byPerson) pause();
  state.range = clampRange(r.first, r.last, state.blocks);
  saveHash();
  rangeLine();
  return load();
};

const showAll = () => setView({ first: 0, last: state.blocks - 1 });
const zoomBy = (factor, centre) => setView(zoomRange(state.range, factor, centre, state.blocks));
const panBy = (share) => setView(panRange(state.range, share, state.blocks));

// The recording's block count changed (it grew, shrank or was replaced).
const blocksChanged = (blocks) => {
  if (blocks < state.blocks) state.shrunkTo = blocks;
  const wasEmpty = state.blocks === 0;
  state.blocks = blocks;
  const r = state.range;
  if (wasEmpty && blocks > 0) {
    setView({ first: 0, last: blocks - 1 }, false);  // the first blocks of a recording: all of them
  } else if (r.last > blocks - 1) {
    setView(state.follow && state.following ? followRange(r, blocks) : r, false);
  }
  rangeLine();
};

const onWheel = (e, plot) => {
  e.preventDefault();
  const rect = plot.u.over.getBoundingClientRect();
  const i = plot.binAt(e.clientX - rect.left);
  zoomBy(e.deltaY < 0 ? 0.8 : 1.25, i >= 0 ? state.data.block[i] : undefined);
};

// Shift and drag pans the chart.
const onPanStart = (e, plot) => {
  clickFrom = e.clientX;
  if (!e.shiftKey) return;
  e.stopPropagation();
  e.preventDefault();
  const x0 = e.clientX;
  const start = state.range;
  const width = plot.u.over.clientWidth;
  const move = (m) => {
    const next = shiftRange(start, ((x0 - m.clientX) / width) * span(start), state.blocks);
    if (next.first !== state.range.first) setView(next);
  };
  const up = () => {
    window.removeEventListener('mousemove', move);
    window.removeEventListener('mouseup', up);
  };
  pause();
  window.addEventListener('mousemove', move);
  window.addEventListener('mouseup', up);
};

// A click that did not drag places cursor A (with Alt, B) on the bin under it.
let clickFrom = null;
const onClick = (e, plot) => {
  if (e.shiftKey || clickFrom == null || Math.abs(e.clientX - clickFrom) > 2) return;
  const rect = plot.u.over.getBoundingClientRect();
  const i = plot.binAt(e.clientX - rect.left);
  if (i >= 0) placeCursor(e.altKey ? 'b' : 'a', i);
};

// Dragging the overview moves the visible window there.
const onOverviewDrag = (e) => {
  const moveTo = (m) => {
    const rect = overview.u.over.getBoundingClientRect();
    const i = overview.binAt(m.clientX - rect.left);
    if (i >= 0) setView(centreOn(state.whole.block[i], span(state.range), state.blocks));
  };
  moveTo(e);
  const up = () => {
    window.removeEventListener('mousemove', moveTo);
    window.removeEventListener('mouseup', up);
  };
  window.addEventListener('mousemove', moveTo);
  window.addEventListener('mouseup', up);
};

// The readout: the time, block, word, and the series (with many series the one nearest the
// cursor, and a table of fixed size below), in cells of fixed widths that wrap as the width
// needs: its height follows the window, not the values.
const showCells = (out, cells) => {
  const spans = out.querySelectorAll(':scope > span');
  if (spans.length !== cells.length) {
    out.textContent = '';
    cells.forEach((c, k) => {
      if (k) out.append('  ');
      out.append(document.createElement('span'));
    });
  }
  const now = out.querySelectorAll(':scope > span');
  cells.forEach((c, k) => {
    const span = now[k];
    if (span.textContent !== c.text) span.textContent = c.text;
    const w = `${c.ch}ch`;
    if (span.style.minWidth !== w) span.style.minWidth = w;
  });
};

const readout = (idx, top) => {
  const d = state.data;
  const out = el('readout');
  const cells = el('values').children;
  if (!d || idx == null || idx < 0 || idx >= d.time_us.length) {
    const spans = out.querySelectorAll(':scope > span');
    if (spans.length) for (const s of spans) s.textContent = '\u00a0';
    else out.textContent = '\u00a0';
    for (const c of cells) c.lastChild.textContent = '';
    return;
  }
  let nearest = -1;
  if (d.min.length > READOUT_INLINE) {
    const pane = panes[state.activePane] || chart;
    const y = top != null && top >= 0 ? pane.u.posToVal(top, 'y') : (pane.u.scales.y.min + pane.u.scales.y.max) / 2;
    nearest = nearestSeries(d.min, d.max, idx, y, state.paneOffs[state.activePane] || state.off);
    for (let k = 0; k < cells.length && k < d.min.length; k++) {
      cells[k].lastChild.textContent = state.off.has(k) ? 'off' : valueText(d.min[k][idx], d.max[k][idx]);
    }
  }
  showCells(out, readoutCells(d, idx, {
    utc: state.utc, off: state.off, inline: READOUT_INLINE, nearest, lastBlock: Math.max(0, state.blocks - 1),
  }));
};

// The keyboard's readout cursor: `step` bins from where it is (the middle where there is none).
const moveCursor = (step) => {
  const d = state.data;
  if (!d || !d.time_us.length) return;
  // Without one it starts at the middle, where `a` and `b` put a cursor then, and moves from there.
  const now = state.cursor != null && state.cursor >= 0 ? state.cursor : d.time_us.length >> 1;
  const idx = Math.max(0, Math.min(d.time_us.length - 1, now + step));
  state.activePane = 0;
  const u = chart.u;
  u.setCursor({ left: u.valToPos(d.time_us[idx] / 1e6, 'x'), top: u.bbox.height / devicePixelRatio / 2 });
};

// The measurements of the visible range: the statistics (and the spectrum where one is chosen)
// asked MEASURE_DELAY_MS after the chart's last answer, one request at a time, the newest kept.
const statsAsk = new Latest(MEASURE_DELAY_MS,
  (q) => server.json(`/api/stats?first=${q.first}&last=${q.last}&columns=${q.columns}`, 'the statistics'),
  (answer, e) => {
    if (e) {
      failed('measure the range', e, 'stats');
      return;
    }
    notice('stats', '');
    if (answer.columns !== state.columns) return;
    state.stats = answer;
    hook.stats = answer;
    measureTable();
  });

const fftAsk = new Latest(MEASURE_DELAY_MS,
  (q) => server.json(`/api/spectrum?first=${q.first}&last=${q.last}&columns=${q.columns}&column=${q.series}&size=${q.size}`, 'the spectrum'),
  (answer, e, q) => {
    if (e) {
      state.fft = null;
      state.fftReason = `v${q.series}, blocks ${q.first}..${q.last}: ${e instanceof Refused ? e.message : 'the server cannot be reached'}`;
    } else {
      state.fft = answer;
      state.fftReason = '';
    }
    showSpectrum();
  });

const measure = () => {
  // Nothing to measure in an empty recording: the range line says so.
  if (state.blocks === 0) {
    statsAsk.cancel();
    notice('stats', '');
    return;
  }
  const q = { ...state.range, columns: state.columns };
  statsAsk.ask(q);
  if (state.spectrum.series != null) fftAsk.ask(spectrumQuery());
};

// The table under the chart: for each shown series the statistics of the visible range, and
// with cursors its values at A and B and their difference.
// Only the rows in sight are made (spacers stand for the rest): a row a series would be
// thousands of cells, which cost every frame of the chart.
// The height of a row: one line as a table, several where narrow windows stack its values.
let statsRowPx = 16;
const STATS_KEYS = ['series', 'n', 'min', 'max', 'mean', 'std', 'rms', 'A', 'B', 'B\u2212A'];
const measureTable = () => {
  const st = state.stats;
  const { a, b } = state.cursors;
  const d = state.data;
  const box = el('measure');
  box.classList.toggle('cursors', Boolean(a || b));
  el('stats-range').textContent = st ? `blocks ${st.first}..${st.last}` : '';
  const shown = [];
  for (let s = 0; s < state.columns; s++) if (!state.off.has(s)) shown.push(s);
  const from = Math.min(shown.length, Math.floor(box.scrollTop / statsRowPx));
  const to = Math.min(shown.length, from + Math.ceil((box.clientHeight || 200) / statsRowPx) + 1);
  const body = document.createElement('tbody');
  const spacer = (rows) => {
    if (rows <= 0) return;
    const cell = body.insertRow().insertCell();
    cell.colSpan = 10;
    cell.style.height = `${rows * statsRowPx}px`;
  };
  spacer(from);
  for (const s of shown.slice(from, to)) {
    const row = body.insertRow();
    row.dataset.series = s;
    const x = st && st.series[s];
    const cells = [`v${s}`, ...['n', 'min', 'max', 'mean', 'std', 'rms'].map((k) => (x ? statText(x[k]) : ''))];
    if (a || b) {
      const va = cursorValue(d, a, s);
      const vb = cursorValue(d, b, s);
      cells.push(rangeText(va), rangeText(vb), differenceText(va, vb));
    }
    cells.forEach((text, k) => {
      const cell = row.insertCell();
      cell.textContent = text;
      cell.dataset.k = STATS_KEYS[k];
    });
  }
  spacer(shown.length - to);
  el('stats').replaceChild(body, el('stats').tBodies[0]);
  const made = body.querySelector('tr[data-series]');
  const px = made ? made.getBoundingClientRect().height : 0;
  if (px > 0 && Math.abs(px - statsRowPx) > 0.5) {
    statsRowPx = px;
    measureTable();
    return;
  }
  cursorLine();
};

const cursorText = (name) => {
  const c = state.cursors[name];
  return c ? `${name.toUpperCase()} ${timeText(c.time_us, state.utc)} block ${c.block} word ${c.word}` : `${name.toUpperCase()} -`;
};

const cursorLine = () => {
  const { a, b } = state.cursors;
  const parts = [cursorText('a'), cursorText('b')];
  if (a && b) {
    const dt = b.time_us - a.time_us;
    parts.push(`\u0394t ${deltaText(dt)}`, `1/\u0394t ${rateText(dt)}`);
  }
  el('cursors').textContent = a || b ? parts.join('  ') : 'cursors: click (A), Alt+click (B), or keys a and b at the readout; Escape clears';
};

const setCursor = (name, c) => {
  state.cursors[name] = c;
  measureTable();
  redrawPanes();
  saveHash();
};

// A cursor at bin i of the visible bins (the bin's first sample).
const placeCursor = (name, i) => {
  const d = state.data;
  if (!d || i < 0 || i >= d.block.length) return;
  setCursor(name, { block: d.block[i], word: d.word[i], time_us: d.time_us[i] });
};

// The threshold's controls: its series, level, direction; the crossings either side.
const readThreshold = () => {
  const text = el('thr-level').value.trim();
  const level = text === '' ? null : Number(text);
  const series = seriesOf(el('thr-series').value);
  if (series == null) {
    notice('find', `no series v${el('thr-series').value.trim()}: the series are v0..v${state.columns - 1}`);
    return;
  }
  state.threshold = {
    series,
    level: Number.isFinite(level) ? level : null,
    rising: el('thr-dir').value !== 'down',
  };
  notice('find', '');
  redrawPanes();
  saveHash();
};

const findCrossing = async (direction) => {
  const t = state.threshold;
  if (t.level == null) {
    notice('find', 'give the threshold a level first');
    return;
  }
  const from = searchStart(direction, state.cursors.a, state.range, LAST_WORD);
  let found;
  try {
    found = await server.json(findPath({ columns: state.columns, ...t, from, direction }), 'the crossing');
  } catch (e) {
    failed('find a crossing', e, 'find');
    return;
  }
  if (!found) {
    notice('find', `no ${t.rising ? 'rise above' : 'fall below'} ${t.level} in v${t.series} ${direction === 'prev' ? 'before' : 'after'} block ${from.block}`);
    return;
  }
  notice('find', '');
  state.cursors.a = found && { block: found.block, word: found.word, time_us: found.time_us };
  const r = state.range;
  if (found.block < r.first || found.block > r.last) setView(centreOn(found.block, span(r), state.blocks));
  else saveHash();
  measureTable();
  redrawPanes();
};

// The spectrum's request for the view: its size the one chosen, or with "auto" (size 0) the
// largest that gives at least 8 segments of the visible range.
const spectrumQuery = () => {
  const { series, size } = state.spectrum;
  const count = state.info && state.info.count.max != null ? state.info.count.max : LAST_WORD;
  const { first, last } = state.range;
  return { first, last, columns: state.columns, series, auto: !size,
    size: size || autoSize(seriesSamples(first, last, count, state.columns, series)) };
};

const logFrequency = () => el('fft-logx').checked;
// The peaks' list beside the chart where there is room, under it otherwise.
const fftWidth = () => (plotWidth() >= 700 ? plotWidth() - 240 : plotWidth());

// The spectrum panel: a chart of its own, log magnitude over frequency (a log frequency axis
// as a choice), the largest peaks beside it.
const makeSpectrum = () => {
  if (fftChart) fftChart.destroy();
  fftChart = null;
  el('fft-chart').textContent = '';
  const on = state.spectrum.series != null;
  el('spectrum').classList.toggle('open', on);
  if (!on) return;
  fftChart = new uPlot({
    width: fftWidth(), height: 200,
    legend: { show: false },
    cursor: { points: { show: false }, drag: { x: false, y: false } },
    scales: { x: { time: false, distr: logFrequency() ? 3 : 1 }, y: { distr: 3 } },
    series: [{}, { stroke: colourOf(state.spectrum.series), width: 1, points: { show: false } }],
    axes: [{ label: 'Hz', ...axisLines() }, { size: 70, ...axisLines() }],
    hooks: { setCursor: [(u) => fftReadout(u.cursor.left)] },
  }, [[], []], el('fft-chart'));
};

const fftReadout = (left) => {
  const f = state.fft;
  const out = el('fft-readout');
  if (!f) {
    out.textContent = state.fftReason ? `no spectrum of ${state.fftReason}` : '\u00a0';
    return;
  }
  const k = left != null && left >= 0 ? nearestIndex(f.freq_hz, fftChart.posToVal(left, 'x')) : -1;
  const at = k >= 0 ? `  ${statText(f.freq_hz[k])} Hz: ${statText(f.magnitude[k])}` : '';
  const size = `${countText(f.size)}${state.spectrum.size ? '' : ' (auto)'}`;
  out.textContent = `v${f.column}, blocks ${f.first}..${f.last}, ${counted(f.segments, 'segment')} of ${size}, ${statText(f.rate_hz)} samples/s, bins ${statText(binWidth(f.rate_hz, f.size))} Hz wide${at}`;
};

const showSpectrum = () => {
  if (!fftChart) return;
  const f = state.fft;
  // A log axis has no place for 0 Hz.
  const from = logFrequency() ? 1 : 0;
  fftChart.setData(f ? [f.freq_hz.slice(from), logMagnitudes(f.magnitude.slice(from))] : [[], []]);
  fftReadout(null);
  const list = el('fft-peaks');
  list.replaceChildren(...(f ? peaks(f.freq_hz, f.magnitude, 5) : []).map((p) => {
    const li = document.createElement('li');
    li.textContent = `${statText(p.freq)} Hz: ${statText(p.magnitude)}`;
    return li;
  }));
};

const spectrumControls = () => {
  const pick = el('fft-series');
  pick.max = state.columns - 1;
  pick.value = state.spectrum.series != null ? String(state.spectrum.series) : '';
  const size = el('fft-size');
  if (!size.options.length) {
    size.append(new Option('auto', '0'));
    for (const n of SPECTRUM_SIZES) size.append(new Option(String(n), String(n)));
  }
  if (state.spectrum.size && !SPECTRUM_SIZES.includes(state.spectrum.size)) size.append(new Option(String(state.spectrum.size), String(state.spectrum.size)));
  size.value = String(state.spectrum.size);
  const thr = el('thr-series');
  thr.max = state.columns - 1;
  thr.value = String(Math.min(state.threshold.series, state.columns - 1));
  el('thr-level').value = state.threshold.level ?? '';
  el('thr-dir').value = state.threshold.rising ? 'up' : 'down';
};

// A series number: a whole number below the column count, else null.
const seriesOf = (text) => {
  const v = String(text).trim();
  return /^\d+$/.test(v) && Number(v) < state.columns ? Number(v) : null;
};

const spectrumChanged = () => {
  const v = el('fft-series').value;
  if (v.trim() !== '' && seriesOf(v) == null) {
    notice('fft', `no series v${v.trim()}: the series are v0..v${state.columns - 1}`);
    return;
  }
  notice('fft', '');
  const size = Number(el('fft-size').value);
  state.spectrum = { series: seriesOf(v), size: Number.isInteger(size) && size >= 0 ? size : 1024 };
  state.fft = null;
  state.fftReason = '';
  fftAsk.cancel();
  makeSpectrum();
  saveHash();
  if (state.spectrum.series != null) fftAsk.ask(spectrumQuery());
};

// A legend's pane button: the pane's number, and what it is for in its tooltip and name.
const paneButtonText = (button, s) => {
  const p = (state.pane[s] ?? 0) + 1;
  button.textContent = String(p);
  button.title = `v${s} is drawn in pane ${p}: click to move it to another pane`;
  button.setAttribute('aria-label', `pane of v${s}: ${p}; move to another pane`);
};

// Series s to pane p (0-based): the panes are laid out again.
const movePane = (s, p) => {
  state.pane[s] = p;
  makePlots();
  for (const b of el('legend').querySelectorAll('button[data-pane-of]')) paneButtonText(b, Number(b.dataset.paneOf));
  saveHash();
};

// The legend's pane buttons share one menu of the panes (a menu per series would cost every
// frame with many series).
const paneMenu = (button, s) => {
  const menu = el('pane-menu');
  if (!menu.hidden && menu.dataset.series === String(s)) {
    menu.hidden = true;
    return;
  }
  menu.textContent = '';
  menu.dataset.series = s;
  menu.append(`v${s} to pane`);
  for (let p = 0; p < MAX_PANES; p++) {
    const b = document.createElement('button');
    b.type = 'button';
    b.textContent = String(p + 1);
    b.dataset.pane = p;
    b.addEventListener('click', () => {
      menu.hidden = true;
      movePane(s, p);
    });
    menu.append(b);
  }
  const r = button.getBoundingClientRect();
  menu.style.left = `${r.left + window.scrollX}px`;
  menu.style.top = `${r.bottom + window.scrollY + 2}px`;
  menu.hidden = false;
};

const legend = () => {
  const box = el('legend');
  box.textContent = '';
  const table = el('values');
  table.textContent = '';
  table.hidden = state.columns <= READOUT_INLINE;
  for (let i = 0; i < state.columns; i++) {
    const label = document.createElement('label');
    const check = document.createElement('input');
    check.type = 'checkbox';
    check.checked = !state.off.has(i);
    check.dataset.series = i;
    check.addEventListener('change', () => {
      if (check.checked) state.off.delete(i); else state.off.add(i);
      updatePaneOffs();
      redrawPanes();
      overview.schedule();
      measureTable();
      saveHash();
    });
    const swatch = document.createElement('span');
    swatch.className = 'swatch';
    swatch.style.background = colourOf(i);
    const pane = document.createElement('button');
    pane.type = 'button';
    pane.className = 'pane-of';
    pane.dataset.paneOf = i;
    paneButtonText(pane, i);
    pane.addEventListener('click', () => paneMenu(pane, i));
    label.append(check, swatch, 'v' + i);
    box.append(label, pane);
    if (!table.hidden) {
      const cell = document.createElement('span');
      const name = document.createElement('b');
      name.textContent = 'v' + i;
      cell.append(name, document.createElement('span'));
      table.append(cell);
    }
  }
};

const infoPanel = () => {
  const i = state.info;
  const box = el('info');
  box.textContent = '';
  if (!i) return;
  const row = (k, v) => {
    const dt = document.createElement('dt');
    dt.textContent = k;
    const dd = document.createElement('dd');
    dd.textContent = v;
    box.append(dt, dd);
  };
  row('file', i.file);
  row('blocks', `${countText(i.blocks)} (${counted(i.bytes, 'byte')}, ${countText(i.trailing_bytes)} trailing)`);
  row('first', i.first_time ?? '-');
  row('last', i.last_time ?? '-');
  row('interval', i.interval_us ? `${i.interval_us.min}/${i.interval_us.median}/${i.interval_us.max} us (min/median/max)` : '-');
  row('count', i.count.min == null ? '-' : `${i.count.min}..${i.count.max}`);
  row('overruns', `${counted(i.overrun.blocks, 'block')}, ${countText(i.overrun.total)} in all`);
  row('gaps', countText(i.gaps.blocks));
  row('backward steps', countText(i.backwards.blocks));
  const list = el('places');
  list.textContent = '';
  const place = (text, block) => {
    const li = document.createElement('li');
    const a = document.createElement('a');
    a.href = '#';
    a.textContent = text;
    a.addEventListener('click', (e) => {
      e.preventDefault();
      setView(centreOn(block, Math.max(2, Math.min(100, state.blocks)), state.blocks));
    });
    li.append(a);
    list.append(li);
  };
  for (const g of i.gaps.list) if (g.block < state.blocks) place(`gap before block ${g.block} (${g.interval_us} us)`, g.block);
  for (const g of i.backwards.list) if (g.block < state.blocks) place(`backward step at block ${g.block} (${g.interval_us} us)`, g.block);
  if (state.marks) for (const b of state.marks.overruns) if (b < state.blocks) place(`overrun at block ${b}`, b);
};

// What the file's state says: shortened (while the file holds no more than that), removed.
const fileNotice = () => {
  // The server's word where it gives one, else what the page saw itself.
  const shortened = (state.info && state.info.shortened_to) ?? (state.marks && state.marks.shortened_to) ?? state.shrunkTo;
  const removed = state.info && state.info.removed === true;
  notice('file', removed ? 'recording removed'
    : shortened != null && state.blocks <= shortened ? `recording shortened to ${counted(shortened, 'block')}` : '');
};

// The mode, the block count now, a shrunk file, the overruns to list.
const getMarks = () => server.json('/api/marks', 'the marks');

// Info and marks again; the view follows a changed block count.
const refreshInfo = async () => {
  let info;
  let marks;
  try {
    [info, marks] = await Promise.all([server.json('/api/info', 'the information'), getMarks()]);
  } catch (e) {
    if (!(e instanceof Unreachable)) failed('load the information', e, 'info');
    return;
  }
  notice('info', '');
  const text = JSON.stringify([info, marks.overruns]);
  const changed = text !== state.infoText;
  state.infoText = text;
  state.info = info;
  state.marks = marks;
  if (info.blocks !== state.blocks && info.blocks > 0) {
    blocksChanged(info.blocks);
    loadWhole();
  }
  fileNotice();
  if (changed) {
    infoPanel();
    redrawPanes();  // the time axis dates a view after the recording's first day
  }
  rangeLine();
};

const refresh = () => {
  refreshInfo();
  load();
  loadWhole();
};

const setFollowing = (on) => {
  state.following = on;
  el('follow').textContent = on ? 'Pause' : 'Follow';
  el('follow').setAttribute('aria-pressed', on ? 'true' : 'false');
  if (on) followTick();
};

// Following keeps the newest blocks in view at the current width.
const followTick = async () => {
  if (!state.follow) return;
  if (server.down) {
    return;
  }
  let m;
  try {
    m = await getMarks();
  } catch (e) {
    return;
  }
  const grew = m.blocks !== state.blocks;
  state.marks = m;
  if (grew) blocksChanged(m.blocks);
  if (state.following && (grew || state.range.last !== m.blocks - 1)) {
    await setView(followRange(state.range, m.blocks), false);
  }
  if (grew) {
    loadWhole();
    refreshInfo();
  }
  fileNotice();
  rangeLine();
};

const download = (href, name) => {
  const a = document.createElement('a');
  a.href = href;
  a.download = name;
  document.body.append(a);
  a.click();
  a.remove();
};

const clampTo = (v, r) => Math.min(r.max, Math.max(r.min, v));

const exportRange = async (kind) => {
  const { first, last } = state.range;
  const name = `view-${first}-${last}.${kind}`;
  if (kind === 'png') {
    const d = state.data;
    const when = (i) => (d && d.time_us.length ? timeText(d.time_us[i], state.utc) : '-');
    const title = pictureTitle(state.info ? state.info.file : '', when(0), when(d ? d.time_us.length - 1 : 0),
      d ? d.first : first, d ? d.last : last);
    const entries = [];
    for (let s = 0; s < state.columns; s++) {
      if (!state.off.has(s)) entries.push({ name: panes.length > 1 ? `v${s} (pane ${state.pane[s] + 1})` : `v${s}`, colour: colourOf(s) });
    }
    const { canvas: all } = drawPicture({ canvases: panes.map((p) => p.u.ctx.canvas), ratio: devicePixelRatio, title, entries,
      background: theme().background, text: theme().axis });
    all.toBlob((b) => {
      if (!b) {
        notice('export', 'cannot export PNG: the chart has no picture');
        return;
      }
      notice('export', '');
      const href = URL.createObjectURL(b);
      download(href, name);
      hook.exports.push({ kind, href, name, title });
      setTimeout(() => URL.revokeObjectURL(href), 60000);
    });
    return;
  }
  const q = `first=${first}&last=${last}&columns=${state.columns}`;
  const size = chartSize();
  const path = kind === 'csv' ? `/api/csv?${q}`
    : `/api/plot.svg?${q}&width=${clampTo(size.width, state.limits.plot_size)}&height=${clampTo(size.height, state.limits.plot_size)}`;
  try {
    await server.check(path, 'the export');
  } catch (e) {
    failed(`export ${kind.toUpperCase()}`, e, 'export');
    return;
  }
  notice('export', '');
  const href = server.link(path);
  download(href, name);
  hook.exports.push({ kind, href, name });
};

// Keys act anywhere but in a field that takes text.
const typing = (t) => (t instanceof HTMLInputElement && !['checkbox', 'radio', 'button'].includes(t.type)) ||
  t instanceof HTMLTextAreaElement || t instanceof HTMLSelectElement || (t && t.isContentEditable);

const clearCursors = () => {
  state.cursors = { a: null, b: null };
  setCursor('a', null);
};

// At the readout's cursor, else the middle of the view.
const cursorKey = (name) => {
  const n = state.data ? state.data.block.length : 0;
  placeCursor(name, state.cursor != null && state.cursor >= 0 && state.cursor < n ? state.cursor : n >> 1);
};

const KEY_ACTIONS = {
  zoomIn: () => zoomBy(0.5),
  zoomOut: () => zoomBy(2),
  panLeft: () => panBy(-0.1),
  panRight: () => panBy(0.1),
  all: () => showAll(),
  left: () => moveCursor(-1),
  right: () => moveCursor(1),
  left10: () => moveCursor(-10),
  right10: () => moveCursor(10),
  cursorA: () => cursorKey('a'),
  cursorB: () => cursorKey('b'),
  clear: clearCursors,
  help: () => toggleKeyList(el('keys-help')),
};

const keys = (e) => {
  if (typing(e.target) || e.ctrlKey || e.altKey || e.metaKey) return;
  const action = keyAction(e.key);
  // The open key list takes no key but its own (Escape closes it).
  if (!action || (el('keys-help').open && action !== 'help')) return;
  KEY_ACTIONS[action]();
  e.preventDefault();
};

// The y fields: an empty one is automatic for its end; an empty or inverted range is refused.
const applyY = () => {
  if (el('yauto').checked) {
    state.y = null;
    notice('y', '');
  } else {
    const y = parseYLimits(el('ymin').value, el('ymax').value);
    if (y.error) {
      notice('y', y.error);
      return;
    }
    notice('y', '');
    state.y = y.lo == null && y.hi == null ? null : y;
  }
  saveHash();
  redrawPanes();
};

const showY = () => {
  el('yauto').checked = !state.y;
  el('ymin').value = state.y && state.y.lo != null ? state.y.lo : '';
  el('ymax').value = state.y && state.y.hi != null ? state.y.hi : '';
};

const rebuild = () => {
  makePlots();
  legend();
  spectrumControls();
  makeSpectrum();
  measureTable();
};

const start = async () => {
  const limits = server.json('/api/limits', 'the server');
  // Apart from the rest: a link to a recording the viewer does not have opens another.
  const listing = limits.then((l) => recordings.start(l.recordings === true), () => {});
  try {
    [state.limits, state.marks] = await Promise.all([limits, getMarks()]);
  } catch (e) {
    failed('start', e, 'server');
    return;
  }
  const saved = parseFragment(location.hash, state.limits.columns);
  el('columns').min = state.limits.columns.min;
  el('columns').max = state.limits.columns.max;
  state.follow = state.marks.follow;
  state.blocks = state.marks.blocks;
  state.columns = saved.columns ?? state.marks.columns;
  if (saved.off) state.off = saved.off;
  if (saved.utc === false) state.utc = false;
  if (saved.theme) state.theme = saved.theme;
  applyTheme();
  if (saved.y) state.y = saved.y;
  if (saved.panes) state.pane = saved.panes;
  if (saved.a) state.cursors.a = saved.a;
  if (saved.b) state.cursors.b = saved.b;
  if (saved.threshold) state.threshold = saved.threshold;
  if (saved.spectrum) state.spectrum = saved.spectrum;
  const fromHash = saved.first != null || saved.last != null;
  state.range = clampRange(saved.first ?? 0, saved.last ?? state.blocks - 1, state.blocks);
  el('columns').value = state.columns;
  el('utc').checked = state.utc;
  showY();
  el('follow').hidden = !state.follow;
  if (state.follow) state.following = !fromHash;
  rebuild();
  saveHash();
  measure();
  await Promise.all([load(), loadWhole(), refreshInfo(), listing]);
  if (state.follow) {
    setFollowing(state.following);
    setInterval(followTick, FOLLOW_POLL_MS);
  }
  setInterval(() => { if (!server.down) refreshInfo(); }, INFO_POLL_MS);
};

window.addEventListener('DOMContentLoaded', () => {
  el('follow').addEventListener('click', () => {
    // Without the server nothing follows: the button keeps saying so, and following resumes
    // when the server is back.
    if (server.down && !state.following) {
      state.resumeFollowing = true;
      notice('follow', 'cannot follow: the server cannot be reached (follows when it is back)');
      return;
    }
    notice('follow', '');
    setFollowing(!state.following);
  });
  el('all').addEventListener('click', showAll);
  el('columns').addEventListener('change', () => {
    const c = Math.round(Number(el('columns').value));
    if (!(c >= state.limits.columns.min && c <= state.limits.columns.max)) return;
    // Other columns need the server: without it the chart keeps what it shows.
    if (server.down) {
      el('columns').value = state.columns;
      notice('data', `cannot show ${c} columns: the server cannot be reached`);
      return;
    }
    state.columns = c;
    state.off.clear();
    state.pane = [];
    state.data = null;
    state.whole = null;
    state.stats = null;
    if (state.spectrum.series != null && state.spectrum.series >= c) state.spectrum = { ...state.spectrum, series: null };
    if (state.threshold.series >= c) state.threshold = { ...state.threshold, series: 0 };
    rebuild();
    saveHash();
    measure();
    load();
    loadWhole();
  });
  el('utc').addEventListener('change', () => {
    state.utc = el('utc').checked;
    recordings.draw();
    rebuild();
    saveHash();
  });
  el('yauto').addEventListener('change', applyY);
  const themeChanged = () => {
    applyTheme();
    rebuild();
    if (state.limits) saveHash();
  };
  el('theme').addEventListener('change', () => {
    state.theme = el('theme').value || null;
    themeChanged();
  });
  darkSystem.addEventListener('change', () => { if (!state.theme) themeChanged(); });
  for (const id of ['ymin', 'ymax']) {
    el(id).addEventListener('change', () => {
      el('yauto').checked = false;
      applyY();
    });
  }
  for (const kind of ['csv', 'svg', 'png']) el('export-' + kind).addEventListener('click', () => exportRange(kind));
  for (const id of ['thr-series', 'thr-level', 'thr-dir']) el(id).addEventListener('change', readThreshold);
  el('thr-prev').addEventListener('click', () => findCrossing('prev'));
  el('thr-next').addEventListener('click', () => findCrossing('next'));
  for (const id of ['fft-series', 'fft-size']) el(id).addEventListener('change', spectrumChanged);
  el('fft-logx').addEventListener('change', () => {
    makeSpectrum();
    showSpectrum();
  });
  // The pane menu closes at a click elsewhere.
  document.addEventListener('click', (e) => {
    if (!e.target.closest('#pane-menu, #legend button[data-pane-of]')) el('pane-menu').hidden = true;
  });
  let tableFrame = 0;
  el('measure').addEventListener('scroll', () => {
    if (!tableFrame) tableFrame = requestAnimationFrame(() => { tableFrame = 0; measureTable(); });
  });
  window.addEventListener('keydown', keys);
  mountKeyList(el('keys-help'), el('keys'));
  // The window's size, and the plot's width when a scroll bar comes or goes.
  let resizeTimer = 0;
  const resized = () => {
    clearTimeout(resizeTimer);
    resizeTimer = setTimeout(() => {
      if (!chart) return;
      const size = chartSize();
      const heights = paneHeights(size.height, panes.length);
      if (size.width === chart.u.width && heights.every((h, p) => panes[p].u.height === h)) return;
      panes.forEach((p, i) => p.setSize({ width: size.width, height: heights[i] }));
      overview.setSize({ width: plotWidth(), height: 70 });
      if (fftChart) fftChart.setSize({ width: fftWidth(), height: 200 });
      load();
      loadWhole();
    }, 150);
  };
  window.addEventListener('resize', resized);
  new ResizeObserver(resized).observe(el('plot'));
  start();
});

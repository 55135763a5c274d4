// blocktool view: the page's wiring. It asks the server for at most one bin a pixel of the
// visible blocks and draws each series' min..max envelope (draw.mjs). Every change of the
// visible blocks goes through setView; every request through the Server of net.mjs.
import { Plot, PALETTE } from './draw.mjs';
import { timeText, valueText } from './format.mjs';
import { Refused, Server, Unreachable } from './net.mjs';
import { Recordings } from './recordings.mjs';
import {
  centreOn, clampRange, followRange, formatFragment, nearestSeries, panRange, parseFragment,
  parseYLimits, shiftRange, span, yRange, zoomRange,
} from './range.mjs';

const INFO_POLL_MS = 2000;
const FOLLOW_POLL_MS = 500;
// Up to this many series the readout line lists them all; above, the nearest one and a table.
const READOUT_INLINE = 8;

const el = (id) => document.getElementById(id);
const state = {
  range: { first: 0, last: 0 }, blocks: 0, columns: 0,
  follow: false, following: true, resumeFollowing: false,
  utc: true, off: new Set(), y: null,
  data: null, whole: null, marks: null, info: null, limits: null,
  seq: 0, requested: 0, cursor: null, shrunkTo: null, infoText: '',
};

// The test hook (tests/view/browser_test.py, bench/view_bench.py), the page's only global:
//   state()           the view: first, last, blocks, columns, follow, following, down
//   show(first, last) a range change as a person's (pauses following); a Promise
//   chart()           the chart's uPlot object
//   draws             the count of chart draws with data; lastDraw: ms from request to draw;
//                     drawn: {first, last} of the bins drawn last
//   onDraw(fn)        calls fn() after each chart draw
//   exports           [{kind, href, name}] of the downloads started
//   axisLabels()      the time axis's labels as drawn: [{text, left, right}] in CSS pixels
//   recordings()      over several recordings: {shown, list, bars} (recordings.mjs)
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
  axisLabels: () => (chart ? chart.axisLabels() : []),
  recordings: () => recordings.hook(),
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
    notice('server', '');
    refresh();
    if (state.resumeFollowing) setFollowing(true);
  },
  progress: (text) => { el('progress').textContent = text; },
});
// Over several recordings, every request from here on names the one shown.
const recordings = new Recordings(server, {
  utc: () => state.utc,
  saved: () => { if (state.limits) saveHash(); },  // not before start() has read the fragment
});

// A failed request in the notice line, under `key`.
const failed = (what, e, key = what) => {
  if (e instanceof Unreachable) notice(key, `cannot ${what}: the server cannot be reached`);
  else if (e instanceof Refused) notice(key, `cannot ${what}: ${e.message}`);
  else notice(key, `cannot ${what}: ${e && e.message}`);
};

let chart = null;
let overview = null;

const plotWidth = () => Math.max(200, el('plot').clientWidth || window.innerWidth - 20);
const chartSize = () => ({ width: plotWidth(), height: Math.max(240, Math.round(window.innerHeight * 0.55)) });

const dataExtent = (d) => {
  let lo = Infinity;
  let hi = -Infinity;
  if (d) {
    for (let s = 0; s < d.min.length; s++) {
      if (state.off.has(s)) continue;
      for (const v of d.min[s]) if (v != null && v < lo) lo = v;
      for (const v of d.max[s]) if (v != null && v > hi) hi = v;
    }
  }
  return [lo, hi];
};

const plotView = (extra) => ({
  utc: () => state.utc,
  off: state.off,
  yRange: (d) => yRange(...dataExtent(d), state.y),
  backwards: () => (state.info ? state.info.backwards.list.map((b) => b.block) : []),
  ...extra,
});

const makePlots = () => {
  if (chart) chart.destroy();
  if (overview) overview.destroy();
  el('chart').textContent = '';
  el('overview').textContent = '';
  chart = new Plot(el('chart'), {
    ...chartSize(), view: plotView(),
    onSelect: (l, r) => {
      const a = chart.binAt(l);
      const b = chart.binAt(r);
      if (a >= 0) setView({ first: state.data.block[a], last: state.data.block[b] });
    },
    onCursor: (idx, top) => {
      state.cursor = idx;
      readout(idx, top);
    },
    onDrawn: () => {
      hook.draws++;
      hook.lastDraw = performance.now() - state.requested;
      hook.drawn = { first: chart.bins.first, last: chart.bins.last };
      for (const fn of hook.drawListeners) fn();
    },
  });
  overview = new Plot(el('overview'), { width: plotWidth(), height: 70, overview: true, view: plotView({ window: () => state.data }) });
  chart.u.over.addEventListener('dblclick', (e) => { e.stopPropagation(); showAll(); }, true);
  chart.u.over.addEventListener('wheel', onWheel, { passive: false });
  chart.u.over.addEventListener('mousedown', onPanStart, true);
  overview.u.over.addEventListener('mousedown', onOverviewDrag);
  if (state.data) chart.show(state.data);
  if (state.whole) overview.show(state.whole);
};

const saveHash = () => {
  history.replaceState(null, '', formatFragment({
    ...state.range, columns: state.columns, off: state.off, utc: state.utc, y: state.y,
  }) + recordings.fragment());
};

const rangeLine = () => {
  const d = state.data;
  const bins = d ? `, ${d.time_us.length} bins` : '';
  el('range').textContent = `blocks ${state.range.first}..${state.range.last} of ${state.blocks}${bins}`;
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
  chart.show(d);
  overview.schedule();
  rangeLine();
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
  if (byPerson) pause();
  state.range = clampRange(r.first, r.last, state.blocks);
  saveHash();
  rangeLine();
  if (server.down) {
    notice('data', 'cannot load the data: the server cannot be reached');
    return Promise.resolve();
  }
  return load();
};

const showAll = () => setView({ first: 0, last: state.blocks - 1 });
const zoomBy = (factor, centre) => setView(zoomRange(state.range, factor, centre, state.blocks));
const panBy = (share) => setView(panRange(state.range, share, state.blocks));

// The recording's block count changed (it grew, shrank or was replaced).
const blocksChanged = (blocks) => {
  if (blocks < state.blocks) state.shrunkTo = blocks;
  state.blocks = blocks;
  const r = state.range;
  if (r.last > blocks - 1) {
    setView(state.follow && state.following ? followRange(r, blocks) : r, false);
  }
  rangeLine();
};

const onWheel = (e) => {
  e.preventDefault();
  const rect = chart.u.over.getBoundingClientRect();
  const i = chart.binAt(e.clientX - rect.left);
  zoomBy(e.deltaY < 0 ? 0.8 : 1.25, i >= 0 ? state.data.block[i] : undefined);
};

// Shift and drag pans the chart.
const onPanStart = (e) => {
  if (!e.shiftKey) return;
  e.stopPropagation();
  e.preventDefault();
  const x0 = e.clientX;
  const start = state.range;
  const width = chart.u.over.clientWidth;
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

// The readout: one line of fixed height (time, block, word, and the series, or with many series
// the one nearest the cursor), and with many series a table of fixed size below.
const readout = (idx, top) => {
  const d = state.data;
  const out = el('readout');
  const cells = el('values').children;
  if (!d || idx == null || idx < 0 || idx >= d.time_us.length) {
    out.textContent = '\u00a0';
    for (const c of cells) c.lastChild.textContent = '';
    return;
  }
  const parts = [timeText(d.time_us[idx], state.utc), `block ${d.block[idx]}`, `word ${d.word[idx]}`];
  if (d.min.length <= READOUT_INLINE) {
    for (let s = 0; s < d.min.length; s++) {
      if (!state.off.has(s)) parts.push(`v${s} ${valueText(d.min[s][idx], d.max[s][idx])}`);
    }
  } else {
    const y = top != null && top >= 0 ? chart.u.posToVal(top, 'y') : (chart.u.scales.y.min + chart.u.scales.y.max) / 2;
    const s = nearestSeries(d.min, d.max, idx, y, state.off);
    if (s >= 0) parts.push(`nearest v${s} ${valueText(d.min[s][idx], d.max[s][idx])}`);
    for (let k = 0; k < cells.length && k < d.min.length; k++) {
      cells[k].lastChild.textContent = state.off.has(k) ? 'off' : valueText(d.min[k][idx], d.max[k][idx]);
    }
  }
  out.textContent = parts.join('  ');
};

// The keyboard's readout cursor: `step` bins from where it is (the middle where there is none).
const moveCursor = (step) => {
  const d = state.data;
  if (!d || !d.time_us.length) return;
  const now = state.cursor != null && state.cursor >= 0 ? state.cursor : Math.floor(d.time_us.length / 2) - step;
  const idx = Math.max(0, Math.min(d.time_us.length - 1, now + step));
  const u = chart.u;
  u.setCursor({ left: u.valToPos(d.time_us[idx] / 1e6, 'x'), top: u.bbox.height / devicePixelRatio / 2 });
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
      chart.schedule();
      overview.schedule();
      saveHash();
    });
    const swatch = document.createElement('span');
    swatch.className = 'swatch';
    swatch.style.background = PALETTE[i % PALETTE.length];
    label.append(check, swatch, 'v' + i);
    box.append(label);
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
  row('blocks', `${i.blocks} (${i.bytes} bytes, ${i.trailing_bytes} trailing)`);
  row('first', i.first_time ?? '-');
  row('last', i.last_time ?? '-');
  row('interval', i.interval_us ? `${i.interval_us.min}/${i.interval_us.median}/${i.interval_us.max} us (min/median/max)` : '-');
  row('count', `${i.count.min}..${i.count.max}`);
  row('overruns', `${i.overrun.blocks} blocks, ${i.overrun.total} in all`);
  row('gaps', String(i.gaps.blocks));
  row('backward steps', String(i.backwards.blocks));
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
    : shortened != null && state.blocks <= shortened ? `recording shortened to ${shortened} blocks` : '');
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
  if (changed) infoPanel();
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
    if (state.following) notice('data', 'cannot follow: the server cannot be reached');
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
    chart.u.ctx.canvas.toBlob((b) => {
      if (!b) {
        notice('export', 'cannot export PNG: the chart has no picture');
        return;
      }
      notice('export', '');
      const href = URL.createObjectURL(b);
      download(href, name);
      hook.exports.push({ kind, href, name });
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

const keys = (e) => {
  if (typing(e.target) || e.ctrlKey || e.altKey || e.metaKey) return;
  if (e.key === 'ArrowLeft') panBy(-0.1);
  else if (e.key === 'ArrowRight') panBy(0.1);
  else if (e.key === 'ArrowUp' || e.key === '+') zoomBy(0.5);
  else if (e.key === 'ArrowDown' || e.key === '-') zoomBy(2);
  else if (e.key === 'Home' || e.key === '0') showAll();
  else if (e.key === ',' || e.key === '<') moveCursor(e.key === '<' ? -10 : -1);
  else if (e.key === '.' || e.key === '>') moveCursor(e.key === '>' ? 10 : 1);
  else return;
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
  chart.schedule();
};

const showY = () => {
  el('yauto').checked = !state.y;
  el('ymin').value = state.y && state.y.lo != null ? state.y.lo : '';
  el('ymax').value = state.y && state.y.hi != null ? state.y.hi : '';
};

const rebuild = () => {
  makePlots();
  legend();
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
  if (saved.y) state.y = saved.y;
  const fromHash = saved.first != null || saved.last != null;
  state.range = clampRange(saved.first ?? 0, saved.last ?? state.blocks - 1, state.blocks);
  el('columns').value = state.columns;
  el('utc').checked = state.utc;
  showY();
  el('follow').hidden = !state.follow;
  if (state.follow) state.following = !fromHash;
  rebuild();
  saveHash();
  await Promise.all([load(), loadWhole(), refreshInfo(), listing]);
  if (state.follow) {
    setFollowing(state.following);
    setInterval(followTick, FOLLOW_POLL_MS);
  }
  setInterval(() => { if (!server.down) refreshInfo(); }, INFO_POLL_MS);
};

window.addEventListener('DOMContentLoaded', () => {
  el('follow').addEventListener('click', () => setFollowing(!state.following));
  el('all').addEventListener('click', showAll);
  el('columns').addEventListener('change', () => {
    const c = Math.round(Number(el('columns').value));
    if (!(c >= state.limits.columns.min && c <= state.limits.columns.max)) return;
    state.columns = c;
    state.off.clear();
    state.data = null;
    state.whole = null;
    rebuild();
    saveHash();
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
  for (const id of ['ymin', 'ymax']) {
    el(id).addEventListener('change', () => {
      el('yauto').checked = false;
      applyY();
    });
  }
  for (const kind of ['csv', 'svg', 'png']) el('export-' + kind).addEventListener('click', () => exportRange(kind));
  window.addEventListener('keydown', keys);
  // The window's size, and the plot's width when a scroll bar comes or goes.
  let resizeTimer = 0;
  const resized = () => {
    clearTimeout(resizeTimer);
    resizeTimer = setTimeout(() => {
      if (!chart) return;
      const size = chartSize();
      if (size.width === chart.u.width && size.height === chart.u.height) return;
      chart.setSize(size);
      overview.setSize({ width: plotWidth(), height: 70 });
      load();
      loadWhole();
    }, 150);
  };
  window.addEventListener('resize', resized);
  new ResizeObserver(resized).observe(el('plot'));
  start();
});

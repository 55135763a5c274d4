// blocktool view: the page. It asks the server for at most one bin a pixel of the visible
// blocks and draws each series' min..max envelope with uPlot.
'use strict';

(() => {
  // The plot palette (Okabe and Ito), in the same order as blocktool plot.
  const PALETTE = ['#0072B2', '#E69F00', '#009E73', '#D55E00', '#CC79A7', '#56B4E9', '#F0E442', '#000000'];
  const GAP_FILL = 'rgba(204,204,204,0.8)';
  const MARK = '#000000';

  const el = (id) => document.getElementById(id);
  const state = {
    first: 0, last: 0, blocks: 0, columns: 0, follow: false, following: true,
    utc: true, off: new Set(), yAuto: true, yMin: 0, yMax: 65535,
    data: null, whole: null, marks: null, info: null, seq: 0,
    // The server's bounds for columns and SVG exports (/api/limits), fetched at the start.
    limits: null,
  };
  const clamp = (v, range) => Math.min(range.max, Math.max(range.min, v));
  // Timings the browser test reads: the last fetch-to-drawn time in milliseconds.
  window.viewTiming = { last: null, pending: null, count: 0 };

  const hashKeys = () => {
    const h = new URLSearchParams(location.hash.slice(1));
    if (h.has('first')) state.first = Number(h.get('first')) || 0;
    if (h.has('last')) state.last = Number(h.get('last')) || 0;
    const columns = state.limits.columns;
    if (h.has('columns')) state.columns = clamp(Number(h.get('columns')) || columns.default, columns);
    if (h.has('off')) state.off = new Set(h.get('off').split(',').filter((x) => x !== '').map(Number));
    if (h.has('local')) state.utc = false;
    return h.has('first') || h.has('last');
  };
  const saveHash = () => {
    const h = new URLSearchParams();
    h.set('first', state.first);
    h.set('last', state.last);
    h.set('columns', state.columns);
    if (state.off.size) h.set('off', [...state.off].join(','));
    if (!state.utc) h.set('local', '1');
    history.replaceState(null, '', '#' + h.toString());
  };

  const getJson = async (path) => {
    const r = await fetch(path, { credentials: 'same-origin', cache: 'no-store' });
    if (!r.ok) throw new Error((await r.text()).trim() || r.statusText);
    return r.json();
  };

  const pad = (n, w = 2) => String(n).padStart(w, '0');
  const timeText = (us) => {
    const d = new Date(Math.floor(us / 1000));
    const micro = pad(((us % 1e6) + 1e6) % 1e6, 6);
    if (state.utc) {
      return `${d.getUTCFullYear()}-${pad(d.getUTCMonth() + 1)}-${pad(d.getUTCDate())}T` +
        `${pad(d.getUTCHours())}:${pad(d.getUTCMinutes())}:${pad(d.getUTCSeconds())}.${micro}Z`;
    }
    const off = -d.getTimezoneOffset();
    const sign = off >= 0 ? '+' : '-';
    return `${d.getFullYear()}-${pad(d.getMonth() + 1)}-${pad(d.getDate())}T` +
      `${pad(d.getHours())}:${pad(d.getMinutes())}:${pad(d.getSeconds())}.${micro}` +
      `${sign}${pad(Math.floor(Math.abs(off) / 60))}:${pad(Math.abs(off) % 60)}`;
  };

  // uPlot keeps the axes, scales, cursor and selection; the series it sees are one stand-in,
  // since the page draws the envelopes itself (drawSeries): uPlot's per-series work for 250
  // series would cost more than the drawing.
  const toPlot = (d) => {
    const xs = d.time_us.map((t) => t / 1e6);
    return [xs, d.max[0] || xs.map(() => null)];
  };

  // Canvas x of every bin, computed once a draw for all the series.
  const xCache = { d: null, min: 0, max: 0, left: 0, width: 0, xs: null };
  const binXs = (u, d) => {
    const sx = u.scales.x;
    const { left, width } = u.bbox;
    const c = xCache;
    if (c.d !== d || c.min !== sx.min || c.max !== sx.max || c.left !== left || c.width !== width) {
      const k = width / (sx.max - sx.min);
      c.xs = Float64Array.from(d.time_us, (t) => left + (t / 1e6 - sx.min) * k);
      Object.assign(c, { d, min: sx.min, max: sx.max, left, width });
    }
    return c.xs;
  };

  // The envelopes of the series: a vertical stroke min..max a bin, joined to the next bin,
  // broken at gaps and at bins without a sample. Series of one colour share a path, so that
  // 250 series cost eight strokes.
  const EMPTY = () => ({ stroke: new Path2D(), fill: null, clip: null, flags: 0 });
  const drawSeries = (bins) => (u) => {
    const d = bins();
    if (!d || !d.time_us.length) return;
    const xs = binXs(u, d);
    const sy = u.scales.y;
    const { left, top, width, height } = u.bbox;
    const k = height / (sy.max - sy.min);
    const ymax = sy.max;
    const paths = PALETTE.map(() => new Path2D());
    for (let s = 0; s < d.min.length; s++) {
      if (state.off.has(s)) continue;
      const path = paths[s % PALETTE.length];
      const lo = d.min[s];
      const hi = d.max[s];
      let open = false;
      for (let i = 0; i < xs.length; i++) {
        const l = lo[i];
        if (l == null || d.gap[i]) open = false;
        if (l == null) continue;
        const x = xs[i];
        const yl = top + (ymax - l) * k;
        const yh = top + (ymax - hi[i]) * k;
        if (open) path.lineTo(x, yh); else path.moveTo(x, yh);
        // A bin of one value adds a point to the line; a lone one still shows as a dot.
        if (yl !== yh) path.lineTo(x, yl); else if (!open) path.lineTo(x + 0.5, yl);
        open = true;
      }
    }
    const ctx = u.ctx;
    ctx.save();
    ctx.beginPath();
    ctx.rect(left, top, width, height);
    ctx.clip();
    ctx.lineWidth = devicePixelRatio;
    ctx.lineJoin = 'bevel';
    for (let c = 0; c < PALETTE.length; c++) {
      ctx.strokeStyle = PALETTE[c];
      ctx.stroke(paths[c]);
    }
    ctx.restore();
  };

  const yRange = (d) => {
    if (!state.yAuto) return [state.yMin, state.yMax];
    let lo = Infinity;
    let hi = -Infinity;
    if (d) {
      d.min.forEach((s, i) => {
        if (state.off.has(i)) return;
        for (const v of s) if (v != null && v < lo) lo = v;
      });
      d.max.forEach((s, i) => {
        if (state.off.has(i)) return;
        for (const v of s) if (v != null && v > hi) hi = v;
      });
    }
    if (lo > hi) return [0, 1];
    const padding = Math.max(1, (hi - lo) * 0.05);
    return [lo - padding, hi + padding];
  };

  // Gap shading before each bin that follows a gap; overruns along the top.
  const drawMarks = (bins, markHeight) => (u) => {
    const d = bins();
    if (!d) return;
    const ctx = u.ctx;
    const { top, height, left, width } = u.bbox;
    ctx.save();
    ctx.beginPath();
    ctx.rect(left, top, width, height);
    ctx.clip();
    ctx.fillStyle = GAP_FILL;
    for (let i = 1; i < d.time_us.length; i++) {
      if (!d.gap[i]) continue;
      const x0 = u.valToPos(d.time_us[i - 1] / 1e6, 'x', true);
      const x1 = u.valToPos(d.time_us[i] / 1e6, 'x', true);
      ctx.fillRect(Math.min(x0, x1) + 1, top, Math.max(1, Math.abs(x1 - x0) - 1), height);
    }
    ctx.fillStyle = MARK;
    for (let i = 0; i < d.time_us.length; i++) {
      if (!d.overrun[i]) continue;
      const x = u.valToPos(d.time_us[i] / 1e6, 'x', true);
      ctx.fillRect(x - 3, top, 7, markHeight);
    }
    // Backward steps (the ones info lists) along the bottom, at the bin that holds the block.
    const back = state.info ? state.info.backwards.list : [];
    for (const { block } of back) {
      if (!d.block.length || block <= d.block[0] || block > d.last) continue;
      let lo = 0;
      let hi = d.block.length - 1;
      while (lo < hi) {
        const mid = (lo + hi + 1) >> 1;
        if (d.block[mid] <= block) lo = mid; else hi = mid - 1;
      }
      const x = u.valToPos(d.time_us[lo] / 1e6, 'x', true);
      ctx.fillRect(x - 3, top + height - markHeight, 7, markHeight);
    }
    ctx.restore();
  };

  const seriesOpts = () => [{}, { label: 'bins', stroke: 'transparent', points: { show: false }, paths: EMPTY }];

  let chart = null;
  let overview = null;
  const chartBins = () => state.data;
  const wholeBins = () => state.whole;

  const chartSize = () => ({
    width: Math.max(400, el('chart').clientWidth || window.innerWidth - 300),
    height: Math.max(240, Math.round(window.innerHeight * 0.55)),
  });

  const tzDate = (ts) => (state.utc ? uPlot.tzDate(new Date(ts * 1e3), 'Etc/UTC') : new Date(ts * 1e3));

  // Axis labels in 24-hour time, as precise as the spacing of the ticks needs.
  const timeAxis = (u, splits, ai, space, incr) => splits.map((s) => {
    const t = timeText(Math.round(s * 1e6));
    const clock = t.slice(11, 19);
    if (incr < 1) return clock + t.slice(19, incr < 0.001 ? 26 : 23);
    if (incr >= 86400) return t.slice(0, 10);
    return incr >= 60 ? clock.slice(0, 5) : clock;
  });

  const makeChart = () => {
    if (chart) chart.destroy();
    const series = seriesOpts();
    const { width, height } = chartSize();
    chart = new uPlot({
      width, height, tzDate,
      legend: { show: false },
      scales: { x: { time: true }, y: { range: () => yRange(state.data) } },
      cursor: { drag: { x: true, y: false, setScale: false }, points: { show: false } },
      series,
      axes: [{ values: timeAxis, space: 80 }, { size: 60 }],
      hooks: {
        drawClear: [drawMarks(chartBins, 10)],
        draw: [drawSeries(chartBins), (u) => {
          const t = window.viewTiming;
          if (t.pending != null) {
            t.last = performance.now() - t.pending;
            t.pending = null;
            t.count++;
          }
        }],
        setSelect: [(u) => {
          if (u.select.width < 3) return;
          zoomToPixels(u.select.left, u.select.left + u.select.width);
          u.setSelect({ left: 0, width: 0, top: 0, height: 0 }, false);
        }],
        setCursor: [(u) => readout(u.cursor.idx)],
      },
    }, toPlot(emptyBins()), el('chart'));
    chart.over.addEventListener('dblclick', (e) => { e.stopPropagation(); showAll(); }, true);
    chart.over.addEventListener('wheel', onWheel, { passive: false });
    chart.over.addEventListener('mousedown', onPanStart, true);
  };

  const makeOverview = () => {
    if (overview) overview.destroy();
    const series = seriesOpts();
    overview = new uPlot({
      width: chartSize().width, height: 70, tzDate,
      legend: { show: false },
      scales: { x: { time: true }, y: { range: () => yRange(state.whole) } },
      cursor: { show: false, drag: { x: false, y: false } },
      series,
      axes: [{ show: false }, { show: false }],
      hooks: {
        drawClear: [drawMarks(wholeBins, 4)],
        draw: [drawSeries(wholeBins), (u) => {
          if (!state.data || !state.data.time_us.length || !state.whole) return;
          const d = state.data;
          const x0 = u.valToPos(d.time_us[0] / 1e6, 'x', true);
          const x1 = u.valToPos(d.time_us[d.time_us.length - 1] / 1e6, 'x', true);
          const { top, height } = u.bbox;
          u.ctx.save();
          u.ctx.fillStyle = 'rgba(0,114,178,0.15)';
          u.ctx.strokeStyle = '#0072B2';
          u.ctx.fillRect(x0, top, Math.max(2, x1 - x0), height);
          u.ctx.strokeRect(x0, top, Math.max(2, x1 - x0), height);
          u.ctx.restore();
        }],
      },
    }, toPlot(emptyBins()), el('overview'));
    overview.over.addEventListener('mousedown', onOverviewDrag);
  };

  const emptyBins = () => ({
    time_us: [], block: [], word: [], gap: [], overrun: [],
    min: Array.from({ length: state.columns }, () => []),
    max: Array.from({ length: state.columns }, () => []),
  });

  // Asks for the visible range; answers that come back after a newer request are dropped.
  const load = async () => {
    const seq = ++state.seq;
    const width = chart ? Math.round(chart.bbox.width / devicePixelRatio) : 1200;
    const started = performance.now();
    let d;
    try {
      d = await getJson(`/api/data?first=${state.first}&last=${state.last}&columns=${state.columns}&width=${Math.max(1, width)}`);
    } catch (e) {
      notice('cannot load the data: ' + e.message);
      return;
    }
    if (seq !== state.seq) return;
    window.viewTiming.fetched = performance.now() - started;
    state.blocks = d.blocks;
    state.data = d;
    if (d.blocks > 0 && state.last > d.blocks - 1) state.last = d.blocks - 1;
    window.viewTiming.pending = started;
    chart.setData(toPlot(d));
    if (d.time_us.length) {
      chart.setScale('x', { min: d.time_us[0] / 1e6, max: d.time_us[d.time_us.length - 1] / 1e6 + 1e-6 });
    }
    overview && overview.redraw(false);
    el('range').textContent = `blocks ${d.first}..${d.last} of ${d.blocks}, ${d.time_us.length} bins`;
    saveHash();
  };

  const loadWhole = async () => {
    const width = overview ? Math.round(overview.bbox.width / devicePixelRatio) : 1200;
    try {
      state.whole = await getJson(`/api/data?first=0&last=${Number.MAX_SAFE_INTEGER}&columns=${state.columns}&width=${Math.max(1, width)}`);
    } catch (e) {
      return;
    }
    overview.setData(toPlot(state.whole));
  };

  // Block under a pixel of the chart (CSS pixels from the plot's left).
  const blockAt = (px) => {
    const d = state.data;
    if (!d || !d.block.length) return state.first;
    const idx = Math.min(d.block.length - 1, Math.max(0, chart.posToIdx(px)));
    return d.block[idx];
  };

  const setRange = (first, last) => {
    const max = Math.max(0, state.blocks - 1);
    first = Math.max(0, Math.min(Math.round(first), max));
    last = Math.max(first, Math.min(Math.round(last), max));
    state.first = first;
    state.last = last;
    load();
  };

  const pause = () => {
    if (state.follow && state.following) setFollowing(false);
  };

  const zoomToPixels = (l, r) => {
    pause();
    setRange(blockAt(l), blockAt(r));
  };

  const showAll = () => {
    pause();
    setRange(0, state.blocks - 1);
  };

  const zoomBy = (factor, centreBlock) => {
    pause();
    const span = state.last - state.first + 1;
    const next = Math.max(1, Math.round(span * factor));
    const c = centreBlock ?? (state.first + state.last) / 2;
    const share = span > 1 ? (c - state.first) / (span - 1) : 0.5;
    const first = c - share * (next - 1);
    setRange(first, first + next - 1);
  };

  const panBy = (share) => {
    pause();
    const span = state.last - state.first + 1;
    let first = state.first + Math.round(span * share) || state.first + Math.sign(share);
    first = Math.max(0, Math.min(first, state.blocks - span));
    setRange(first, first + span - 1);
  };

  const onWheel = (e) => {
    e.preventDefault();
    const rect = chart.over.getBoundingClientRect();
    zoomBy(e.deltaY < 0 ? 0.8 : 1.25, blockAt(e.clientX - rect.left));
  };

  // Shift and drag pans the chart.
  const onPanStart = (e) => {
    if (!e.shiftKey) return;
    e.stopPropagation();
    e.preventDefault();
    const x0 = e.clientX;
    const first0 = state.first;
    const span = state.last - state.first + 1;
    const width = chart.over.clientWidth;
    const move = (m) => {
      const shift = Math.round(((x0 - m.clientX) / width) * span);
      const first = Math.max(0, Math.min(first0 + shift, state.blocks - span));
      if (first !== state.first) setRange(first, first + span - 1);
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
      const rect = overview.over.getBoundingClientRect();
      const w = state.whole;
      if (!w || !w.block.length) return;
      const idx = Math.min(w.block.length - 1, Math.max(0, overview.posToIdx(m.clientX - rect.left)));
      const span = state.last - state.first + 1;
      const first = Math.max(0, Math.min(w.block[idx] - Math.floor(span / 2), state.blocks - span));
      setRange(first, first + span - 1);
    };
    pause();
    moveTo(e);
    const up = () => {
      window.removeEventListener('mousemove', moveTo);
      window.removeEventListener('mouseup', up);
    };
    window.addEventListener('mousemove', moveTo);
    window.addEventListener('mouseup', up);
  };

  const readout = (idx) => {
    const d = state.data;
    const out = el('readout');
    if (!d || idx == null || idx < 0 || idx >= d.time_us.length) {
      out.textContent = '\u00a0';
      return;
    }
    const parts = [timeText(d.time_us[idx]), `block ${d.block[idx]}`, `word ${d.word[idx]}`];
    for (let s = 0; s < d.min.length; s++) {
      if (state.off.has(s)) continue;
      const lo = d.min[s][idx];
      const hi = d.max[s][idx];
      parts.push(`v${s} ${lo == null ? '-' : lo === hi ? lo : lo + '..' + hi}`);
    }
    out.textContent = parts.join('  ');
  };

  const legend = () => {
    const box = el('legend');
    box.textContent = '';
    for (let i = 0; i < state.columns; i++) {
      const label = document.createElement('label');
      const check = document.createElement('input');
      check.type = 'checkbox';
      check.checked = !state.off.has(i);
      check.dataset.series = i;
      check.addEventListener('change', () => {
        if (check.checked) state.off.delete(i); else state.off.add(i);
        chart.redraw(true);
        overview.redraw(true);
        saveHash();
      });
      const swatch = document.createElement('span');
      swatch.className = 'swatch';
      swatch.style.background = PALETTE[i % PALETTE.length];
      label.append(check, swatch, 'v' + i);
      box.append(label);
    }
  };

  const notice = (text) => { el('notice').textContent = text; };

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
        pause();
        const span = Math.max(2, Math.min(100, state.blocks));
        setRange(block - Math.floor(span / 2), block - Math.floor(span / 2) + span - 1);
      });
      li.append(a);
      list.append(li);
    };
    for (const g of i.gaps.list) place(`gap before block ${g.block} (${g.interval_us} us)`, g.block);
    for (const g of i.backwards.list) place(`backward step at block ${g.block} (${g.interval_us} us)`, g.block);
    if (state.marks) for (const b of state.marks.overruns) place(`overrun at block ${b}`, b);
  };

  const refreshInfo = async () => {
    try {
      state.marks = await getJson('/api/marks');
      state.info = await getJson('/api/info');
    } catch (e) {
      notice('cannot load the information: ' + e.message);
      return;
    }
    if (state.marks.shortened_to != null) notice(`recording shortened to ${state.marks.shortened_to} blocks`);
    infoPanel();
  };

  const setFollowing = (on) => {
    state.following = on;
    el('follow').textContent = on ? 'Pause' : 'Follow';
    el('follow').setAttribute('aria-pressed', on ? 'true' : 'false');
    if (on) followTick();
  };

  // Following keeps the newest blocks in view at the current width.
  let lastInfoBlocks = -1;
  const followTick = async () => {
    if (!state.follow) return;
    let m;
    try {
      m = await getJson('/api/marks');
    } catch (e) {
      return;
    }
    state.marks = m;
    if (m.shortened_to != null) notice(`recording shortened to ${m.shortened_to} blocks`);
    const grew = m.blocks !== state.blocks;
    state.blocks = m.blocks;
    if (state.following && (grew || state.last !== m.blocks - 1)) {
      const span = Math.max(1, state.last - state.first + 1);
      state.last = Math.max(0, m.blocks - 1);
      state.first = Math.max(0, state.last - span + 1);
      await load();
    }
    if (grew) {
      loadWhole();
      if (m.blocks !== lastInfoBlocks) {
        lastInfoBlocks = m.blocks;
        refreshInfo();
      }
    }
  };

  const download = (blob, name) => {
    const a = document.createElement('a');
    a.href = URL.createObjectURL(blob);
    a.download = name;
    document.body.append(a);
    a.click();
    setTimeout(() => { URL.revokeObjectURL(a.href); a.remove(); }, 1000);
  };

  const exportRange = async (kind) => {
    const q = `first=${state.first}&last=${state.last}&columns=${state.columns}`;
    const name = `view-${state.first}-${state.last}`;
    if (kind === 'png') {
      chart.ctx.canvas.toBlob((b) => download(b, name + '.png'));
      return;
    }
    const size = chartSize();
    const path = kind === 'csv' ? `/api/csv?${q}`
      : `/api/plot.svg?${q}&width=${clamp(size.width, state.limits.plot_size)}&height=${clamp(size.height, state.limits.plot_size)}`;
    const r = await fetch(path, { credentials: 'same-origin' });
    if (!r.ok) {
      notice('export failed: ' + (await r.text()).trim());
      return;
    }
    const blob = await r.blob();
    window.lastExport = { kind, text: await blob.text() };
    download(blob, `${name}.${kind}`);
  };

  const keys = (e) => {
    if (e.target instanceof HTMLInputElement) return;
    if (e.key === 'ArrowLeft') panBy(-0.1);
    else if (e.key === 'ArrowRight') panBy(0.1);
    else if (e.key === 'ArrowUp' || e.key === '+') zoomBy(0.5);
    else if (e.key === 'ArrowDown' || e.key === '-') zoomBy(2);
    else if (e.key === 'Home' || e.key === '0') showAll();
    else return;
    e.preventDefault();
  };

  const applyY = () => {
    state.yAuto = el('yauto').checked;
    const lo = Number(el('ymin').value);
    const hi = Number(el('ymax').value);
    if (!state.yAuto && Number.isFinite(lo) && Number.isFinite(hi) && lo < hi) {
      state.yMin = lo;
      state.yMax = hi;
    }
    chart.redraw(true);
    overview.redraw(true);
  };

  const rebuild = () => {
    makeChart();
    makeOverview();
    legend();
  };

  const start = async () => {
    try {
      [state.limits, state.marks] = await Promise.all([getJson('/api/limits'), getJson('/api/marks')]);
    } catch (e) {
      notice('cannot reach the server: ' + e.message);
      return;
    }
    const fromHash = hashKeys();
    el('columns').min = state.limits.columns.min;
    el('columns').max = state.limits.columns.max;
    state.follow = state.marks.follow;
    state.blocks = state.marks.blocks;
    if (!new URLSearchParams(location.hash.slice(1)).has('columns')) state.columns = state.marks.columns;
    if (!fromHash) {
      state.first = 0;
      state.last = Math.max(0, state.blocks - 1);
    }
    el('columns').value = state.columns;
    el('utc').checked = state.utc;
    el('follow').hidden = !state.follow;
    if (state.follow) state.following = !fromHash;
    rebuild();
    await Promise.all([load(), loadWhole(), refreshInfo()]);
    if (state.follow) {
      setFollowing(state.following);
      setInterval(followTick, 500);
    }
  };

  window.addEventListener('DOMContentLoaded', () => {
    el('follow').addEventListener('click', () => setFollowing(!state.following));
    el('all').addEventListener('click', showAll);
    el('columns').addEventListener('change', () => {
      const c = Math.round(Number(el('columns').value));
      if (!(c >= state.limits.columns.min && c <= state.limits.columns.max)) return;
      state.columns = c;
      state.off.clear();
      rebuild();
      load();
      loadWhole();
    });
    el('utc').addEventListener('change', () => {
      state.utc = el('utc').checked;
      rebuild();
      chart.setData(toPlot(state.data || emptyBins()));
      if (state.whole) overview.setData(toPlot(state.whole));
      load();
      saveHash();
    });
    for (const id of ['yauto', 'ymin', 'ymax']) el(id).addEventListener('change', applyY);
    for (const kind of ['csv', 'svg', 'png']) el('export-' + kind).addEventListener('click', () => exportRange(kind));
    window.addEventListener('keydown', keys);
    let resizeTimer = 0;
    window.addEventListener('resize', () => {
      clearTimeout(resizeTimer);
      resizeTimer = setTimeout(() => {
        chart.setSize(chartSize());
        overview.setSize({ width: chartSize().width, height: 70 });
        load();
        loadWhole();
      }, 150);
    });
    start();
  });

  // For the browser test: the view's state and its range by block.
  window.viewState = () => ({ first: state.first, last: state.last, blocks: state.blocks, following: state.following, columns: state.columns });
  window.viewRange = (first, last) => setRange(first, last);
  window.viewChart = () => chart;
})();

// The chart and the overview: uPlot keeps the axes, scales, cursor and selection of each; the
// series it sees are one stand-in, since the envelopes are drawn here as pixels (raster.mjs),
// all series in one image: uPlot's per-series work and a stroked path per series would cost a
// software renderer far more than the drawing.
/* global uPlot */
import { axisSpace, timeAxisLabels } from './format.mjs';
import { binOfBlock, emptySpans } from './range.mjs';
import { Raster, pixelOf } from './raster.mjs';
import { THEMES } from './theme.mjs';

// The light theme's palette; view.theme() gives the one shown (theme.mjs).
export const PALETTE = THEMES.light.palette;
const PIXELS = new Map();
const pixelsOf = (palette) => {
  if (!PIXELS.has(palette)) PIXELS.set(palette, palette.map(pixelOf));
  return PIXELS.get(palette);
};

// The room right of every pane's plot: uPlot leaves it only beside a labelled time axis, so the
// panes without one would reach further and draw one time at another x.
const PAD_RIGHT = 25;

const EMPTY = () => ({ stroke: new Path2D(), fill: null, clip: null, flags: 0 });

const toPlot = (d) => {
  const xs = d.time_us.map((t) => t / 1e6);
  return [xs, d.max[0] || xs.map(() => null)];
};

const emptyBins = () => ({ time_us: [], block: [], word: [], gap: [], overrun: [], min: [], max: [] });

// Text widths of the axis font in CSS pixels, remembered.
const measurer = () => {
  const ctx = document.createElement('canvas').getContext('2d');
  const known = new Map();
  return (font, text) => {
    const key = font + '|' + text;
    if (!known.has(key)) {
      ctx.font = font;
      known.set(key, ctx.measureText(text).width / devicePixelRatio);
    }
    return known.get(key);
  };
};

// One uPlot chart of bins. view: utc(), off (a Set), yRange(bins), backwards() (blocks of the
// backward steps), overlay(u) (drawn over the series: cursors, threshold), and for the overview
// window() (the chart's bins, outlined). Stacked panes share `sync` (their cursor) and only the
// lowest labels the time axis (timeAxis).
export class Plot {
  constructor(host, { width, height, overview, view, onSelect, onCursor, onDrawn, sync = null, timeAxis = true }) {
    this.view = view;
    this.bins = null;
    this.frame = 0;
    this.onDrawn = onDrawn || (() => {});
    this.raster = null;
    const measure = measurer();
    const theme = this.theme();
    const lines = { stroke: theme.axis, grid: { stroke: theme.grid, width: 1 }, ticks: { stroke: theme.grid, width: 1 } };
    const u = new uPlot({
      width, height,
      tzDate: (ts) => (view.utc() ? uPlot.tzDate(new Date(ts * 1e3), 'Etc/UTC') : new Date(ts * 1e3)),
      legend: { show: false },
      ...(overview ? {} : { padding: [null, PAD_RIGHT, null, null] }),
      scales: { x: { time: true }, y: { range: () => view.yRange(this.bins) } },
      cursor: overview
        ? { show: false, drag: { x: false, y: false } }
        : { drag: { x: true, y: false, setScale: false }, points: { show: false }, ...(sync ? { sync: { key: sync } } : {}) },
      series: [{}, { label: 'bins', stroke: 'transparent', points: { show: false }, paths: EMPTY }],
      // A pane above the lowest keeps the time grid but neither labels nor room for them.
      axes: overview ? [{ show: false }, { show: false }] : [{
        ...lines,
        ...(timeAxis ? {} : { size: 0, ticks: { show: false } }),
        values: (self, splits, ai, space, incr) => (timeAxis
          ? timeAxisLabels(splits, incr, view.utc(), { min: self.scales.x.min, max: self.scales.x.max, startUs: view.startUs ? view.startUs() : null })
          : splits.map(() => '')),
        space: (self, ai, min, max, dim) => axisSpace(max - min, dim, (t) => measure(self.axes[0].font[0], t)),
      }, { size: 60, ...lines }],
      hooks: {
        drawClear: [(self) => this.drawMarks(self, overview ? 4 : 10)],
        draw: [(self) => this.drawSeries(self), (self) => overview && this.drawWindow(self),
          (self) => this.bins && view.overlay && view.overlay(self), () => this.bins && this.onDrawn()],
        setSelect: overview ? [] : [(self) => {
          if (self.select.width < 3) return;
          onSelect(self.select.left, self.select.left + self.select.width);
          self.setSelect({ left: 0, width: 0, top: 0, height: 0 }, false);
        }],
        setCursor: overview ? [] : [(self) => onCursor(self.cursor.idx, self.cursor.top)],
      },
    }, toPlot(emptyBins()), host);
    this.u = u;
  }

  theme() {
    return this.view.theme ? this.view.theme() : THEMES.light;
  }

  // New bins, drawn at the next animation frame (answers that arrive within one frame cost one draw).
  show(bins) {
    this.bins = bins;
    this.schedule();
  }

  // Draw again (new series set, y range, time zone) at the next animation frame.
  schedule() {
    if (this.frame) return;
    this.frame = requestAnimationFrame(() => {
      this.frame = 0;
      this.drawNow();
    });
  }

  drawNow() {
    const d = this.bins;
    if (!d) return;
    const u = this.u;
    u.batch(() => {
      u.setData(toPlot(d), false);
      // Setting x ranges y again (its range function) and draws.
      if (d.time_us.length) {
        u.setScale('x', { min: d.time_us[0] / 1e6, max: d.time_us[d.time_us.length - 1] / 1e6 + 1e-6 });
      } else {
        u.redraw(true, true);
      }
    });
  }

  setSize(size) {
    this.u.setSize(size);
  }

  destroy() {
    cancelAnimationFrame(this.frame);
    this.u.destroy();
  }

  // The bin under a CSS pixel from the plot's left, clamped to the bins; -1 without bins.
  binAt(px) {
    const d = this.bins;
    if (!d || !d.block.length) return -1;
    return Math.min(d.block.length - 1, Math.max(0, this.u.posToIdx(px)));
  }

  drawSeries(u) {
    const d = this.bins;
    if (!d || !d.time_us.length) return;
    const { left, top } = u.bbox;
    const width = Math.round(u.bbox.width);
    const height = Math.round(u.bbox.height);
    if (width < 1 || height < 1) return;
    if (!this.raster || this.raster.width !== width || this.raster.height !== height) {
      this.raster = new Raster(width, height);
      this.image = new ImageData(width, height);
      this.canvas = document.createElement('canvas');
      this.canvas.width = width;
      this.canvas.height = height;
      this.canvasCtx = this.canvas.getContext('2d');
      this.drawnBins = null;
    }
    const sx = u.scales.x;
    const sy = u.scales.y;
    const off = this.view.off;
    // The same bins on the same scales (the overview while the chart moves): the last image.
    const pixels = pixelsOf(this.theme().palette);
    const key = [width, height, sx.min, sx.max, sy.min, sy.max, [...off].join(','), this.theme().background].join(' ');
    if (this.drawnBins !== d || this.drawnKey !== key) {
      const r = this.raster;
      r.clear();
      const kx = width / (sx.max - sx.min);
      const xs = Float64Array.from(d.time_us, (t) => (t / 1e6 - sx.min) * kx);
      const ky = height / (sy.max - sy.min);
      for (let s = 0; s < d.min.length; s++) {
        if (!off.has(s)) r.series(xs, d.min[s], d.max[s], d.gap, sy.max, ky, pixels[s % pixels.length]);
      }
      r.toRows(new Uint32Array(this.image.data.buffer));
      this.canvasCtx.putImageData(this.image, 0, 0);
      this.drawnBins = d;
      this.drawnKey = key;
    }
    u.ctx.drawImage(this.canvas, left, top);
  }

  // Shading where no sample lies, overruns along the top, backward steps along the bottom.
  drawMarks(u, markHeight) {
    const d = this.bins;
    if (!d) return;
    const ctx = u.ctx;
    const { top, height, left, width } = u.bbox;
    ctx.save();
    ctx.beginPath();
    ctx.rect(left, top, width, height);
    ctx.clip();
    const theme = this.theme();
    ctx.fillStyle = theme.gap;
    for (const [t0, t1] of emptySpans(d.time_us, d.gap)) {
      const x0 = u.valToPos(t0 / 1e6, 'x', true);
      const x1 = u.valToPos(t1 / 1e6, 'x', true);
      ctx.fillRect(x0 + 1, top, Math.max(1, x1 - x0 - 1), height);
    }
    ctx.fillStyle = theme.mark;
    for (let i = 0; i < d.time_us.length; i++) {
      if (!d.overrun[i]) continue;
      const x = u.valToPos(d.time_us[i] / 1e6, 'x', true);
      ctx.fillRect(x - 3, top, 7, markHeight);
    }
    for (const block of this.view.backwards()) {
      if (!d.block.length || block <= d.block[0] || block > d.last) continue;
      const x = u.valToPos(d.time_us[binOfBlock(d.block, block)] / 1e6, 'x', true);
      ctx.fillRect(x - 3, top + height - markHeight, 7, markHeight);
    }
    ctx.restore();
  }

  // The overview's outline of the chart's blocks.
  drawWindow(u) {
    const d = this.view.window();
    if (!d || !d.time_us.length || !this.bins) return;
    const x0 = u.valToPos(d.time_us[0] / 1e6, 'x', true);
    const x1 = u.valToPos(d.time_us[d.time_us.length - 1] / 1e6, 'x', true);
    const { top, height } = u.bbox;
    u.ctx.save();
    u.ctx.fillStyle = this.theme().window;
    u.ctx.strokeStyle = this.theme().windowLine;
    u.ctx.fillRect(x0, top, Math.max(2, x1 - x0), height);
    u.ctx.strokeRect(x0, top, Math.max(2, x1 - x0), height);
    u.ctx.restore();
  }

  // The time axis's labels as drawn: text and extent in CSS pixels from the plot's left.
  axisLabels() {
    const u = this.u;
    const axis = u.axes[0];
    const measure = measurer();
    return (axis._splits || []).map((s, i) => {
      const text = axis._values[i];
      const x = u.valToPos(s, 'x');
      const w = Math.max(...String(text ?? '').split('\n').map((line) => measure(axis.font[0], line)));
      return { text, left: x - w / 2, right: x + w / 2 };
    }).filter((l) => l.text != null && l.text !== '');
  }
}

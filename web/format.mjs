// The page's text for times and values, without the page.

const pad = (n, w = 2) => String(n).padStart(w, '0');

// A Unix time in microseconds as ISO 8601 with six decimals, in UTC (Z) or the local time with
// its offset.
export const timeText = (us, utc) => {
  const d = new Date(Math.floor(us / 1000));
  const micro = pad(((us % 1e6) + 1e6) % 1e6, 6);
  if (utc) {
    return `${d.getUTCFullYear()}-${pad(d.getUTCMonth() + 1)}-${pad(d.getUTCDate())}T` +
      `${pad(d.getUTCHours())}:${pad(d.getUTCMinutes())}:${pad(d.getUTCSeconds())}.${micro}Z`;
  }
  const off = -d.getTimezoneOffset();
  const sign = off >= 0 ? '+' : '-';
  return `${d.getFullYear()}-${pad(d.getMonth() + 1)}-${pad(d.getDate())}T` +
    `${pad(d.getHours())}:${pad(d.getMinutes())}:${pad(d.getSeconds())}.${micro}` +
    `${sign}${pad(Math.floor(Math.abs(off) / 60))}:${pad(Math.abs(off) % 60)}`;
};

// A time-axis label for a tick at `seconds` with ticks `incr` seconds apart: 24-hour time, as
// precise as the spacing needs.
export const axisLabel = (seconds, incr, utc) => {
  const t = timeText(Math.round(seconds * 1e6), utc);
  const clock = t.slice(11, 19);
  if (incr < 1) return clock + t.slice(19, incr < 0.001 ? 26 : 23);
  if (incr >= 86400) return t.slice(0, 10);
  return incr >= 60 ? clock.slice(0, 5) : clock;
};

const dayOf = (us, utc) => timeText(us, utc).slice(0, 10);

// The time axis's labels for ticks at `splits` seconds, `incr` apart, over a view from `min` to
// `max` seconds of a recording that starts at `startUs`: axisLabel's, and where the view does
// not start on the recording's first day or spans midnight, the date under the first tick and
// under each one on another day than the tick before.
export const timeAxisLabels = (splits, incr, utc, { min, max, startUs = null }) => {
  const labels = splits.map((s) => axisLabel(s, incr, utc));
  if (incr >= 86400 || !splits.length) return labels;
  const day = (seconds) => dayOf(Math.round(seconds * 1e6), utc);
  const dated = day(min) !== day(max) || (startUs != null && day(min) !== dayOf(startUs, utc));
  if (!dated) return labels;
  let before = null;
  return labels.map((text, i) => {
    const d = day(splits[i]);
    const out = d !== before ? `${text}\n${d}` : text;
    before = d;
    return out;
  });
};

// The widest label of each precision, for the space the axis leaves between ticks.
export const AXIS_SAMPLES = { seconds: '0000-00-00', millis: '00:00:00.000', micros: '00:00:00.000000' };

// The least tick spacing in CSS pixels for a time axis of `spanSeconds` over `dim` pixels, so that
// no two labels meet: `width(text)` measures a label, `gapPx` the room between two.
export const axisSpace = (spanSeconds, dim, width, gapPx = 20) => {
  let space = width(AXIS_SAMPLES.seconds) + gapPx;
  // uPlot's ticks are at least `space` apart, so their increment is at least this.
  if ((spanSeconds * space) / dim < 1) space = width(AXIS_SAMPLES.millis) + gapPx;
  if ((spanSeconds * space) / dim < 0.001) space = width(AXIS_SAMPLES.micros) + gapPx;
  return space;
};

// A bin's value of one series: '-' without a sample, LO..HI where it holds several values.
export const valueText = (lo, hi) => (lo == null ? '-' : lo === hi ? String(lo) : `${lo}..${hi}`);

// A count for people: thousands separated by commas ("1,234,567"); a non-number as it is.
export const countText = (n) => (Number.isFinite(n) ? Math.round(n).toLocaleString('en-US') : String(n));

// "1 block", "2 blocks", "1,000 blocks": a count and its noun, plural unless one.
export const counted = (n, noun, plural = noun + 's') => `${countText(n)} ${n === 1 ? noun : plural}`;

// The longest value text of a 16-bit word's bin.
const VALUE_CH = valueText(65535, 65534).length;

// The readout's cells for bin i of answer d: [{text, ch}], ch the width in characters its kind can
// need, so that the lines the cells take depend on the width alone, not on the values. With more
// than `inline` series, the series `nearest` (-1: none) stands for them.
export const readoutCells = (d, i, { utc, off, inline, nearest = -1, lastBlock = 0 }) => {
  const blockCh = 'block '.length + String(Math.max(lastBlock, d.block[i] || 0)).length;
  const cells = [
    { text: timeText(d.time_us[i], utc), ch: timeText(0, utc).length },
    { text: `block ${d.block[i]}`, ch: blockCh },
    { text: `word ${d.word[i]}`, ch: 'word 249'.length },
  ];
  const value = (s) => valueText(d.min[s][i], d.max[s][i]);
  if (d.min.length <= inline) {
    for (let s = 0; s < d.min.length; s++) {
      if (!off.has(s)) cells.push({ text: `v${s} ${value(s)}`, ch: `v${s} `.length + VALUE_CH });
    }
  } else {
    cells.push({ text: nearest >= 0 ? `nearest v${nearest} ${value(nearest)}` : 'nearest -', ch: `nearest v${d.min.length - 1} `.length + VALUE_CH });
  }
  return cells;
};

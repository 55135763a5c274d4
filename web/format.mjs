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

// The series' envelopes as pixels, without the page: for each bin a vertical run from its least
// to its greatest value, joined to the next bin by a line one pixel wide, broken at gaps and at
// bins without a sample. Work is one pass over the bins and the pixels set; the canvas then
// takes the whole picture in one putImageData, where 250 stroked paths cost a software
// renderer hundreds of milliseconds.

// RGBA bytes of '#RRGGBB' as one little-endian 32-bit pixel, opaque.
export const pixelOf = (hex) => {
  const v = parseInt(hex.slice(1), 16);
  return ((0xff << 24) | ((v & 0xff) << 16) | (v & 0xff00) | ((v >> 16) & 0xff)) >>> 0;
};

// A picture of `width` x `height` pixels kept column by column, so that a vertical run is one
// contiguous fill.
export class Raster {
  constructor(width, height) {
    this.width = width;
    this.height = height;
    this.columns = new Uint32Array(width * height);
  }

  clear() {
    this.columns.fill(0);
  }

  // Sets column x from row a to row b (either order), clipped to the picture.
  run(x, a, b, pixel) {
    if (x < 0 || x >= this.width) return;
    let y0 = Math.round(Math.min(a, b));
    let y1 = Math.round(Math.max(a, b));
    if (y1 < 0 || y0 >= this.height) return;
    if (y0 < 0) y0 = 0;
    if (y1 >= this.height) y1 = this.height - 1;
    const base = x * this.height;
    this.columns.fill(pixel, base + y0, base + y1 + 1);
  }

  // One series: xs the bins' columns (fractional, from the picture's left), lo/hi their values
  // (null: no sample), gap[i] true where the line breaks before bin i; a value v lies on row
  // (top - v) * scale. The rows one column gets (its bins' runs and the joins' pieces) are
  // gathered first and set by one fill: a dense series costs one fill a column.
  series(xs, lo, hi, gap, top, scale, pixel) {
    const { width, height, columns } = this;
    let cx = -1;
    let ca = 0;
    let cb = 0;
    const flush = () => {
      if (cx < 0 || cx >= width) return;
      let y0 = Math.round(ca);
      let y1 = Math.round(cb);
      if (y1 < 0 || y0 >= height) return;
      if (y0 < 0) y0 = 0;
      if (y1 >= height) y1 = height - 1;
      const base = cx * height;
      if (y1 - y0 < 24) {
        for (let y = base + y0, end = base + y1; y <= end; y++) columns[y] = pixel;
      } else {
        columns.fill(pixel, base + y0, base + y1 + 1);
      }
    };
    // Rows a..b (either order) into column x.
    const put = (x, a, b) => {
      const min = a < b ? a : b;
      const max = a < b ? b : a;
      if (x === cx) {
        if (min < ca) ca = min;
        if (max > cb) cb = max;
        return;
      }
      flush();
      cx = x;
      ca = min;
      cb = max;
    };
    let open = false;
    let px = 0;
    let py = 0;
    for (let i = 0; i < xs.length; i++) {
      const l = lo[i];
      if (l == null || gap[i]) open = false;
      if (l == null) continue;
      const x = Math.floor(xs[i]);
      const yh = (top - hi[i]) * scale;
      const yl = (top - l) * scale;
      if (open && x === px) {
        put(x, py, yh);
      } else if (open && x > px) {
        // The join, a hair inside each column's edges, so that a diagonal sets one pixel a
        // column; columns off the picture are skipped.
        const slope = (yh - py) / (x - px);
        put(px, py, py + slope * 0.499);
        const from = Math.max(px + 1, 0);
        const to = Math.min(x - 1, width - 1);
        for (let c = from; c <= to; c++) {
          put(c, py + slope * (c - 0.499 - px), py + slope * (c + 0.499 - px));
        }
        put(x, py + slope * (x - 0.499 - px), yh);
      }
      put(x, yh, yl);
      open = true;
      px = x;
      py = yl;
    }
    flush();
  }

  // Into RGBA pixels of the same size, row by row (an ImageData's data as 32-bit words); unset
  // pixels stay transparent.
  toRows(rows) {
    const { width, height, columns } = this;
    for (let x = 0; x < width; x++) {
      const base = x * height;
      for (let y = 0; y < height; y++) rows[y * width + x] = columns[base + y];
    }
  }
}

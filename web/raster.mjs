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

  // The line from (x0, y0) to (x1, y1), whole columns: each column gets the rows the
  // line crosses within it.
  line(x0, y0, x1, y1, pixel) {
    if (x1 < x0) {
      this.line(x1, y1, x0, y0, pixel);
      return;
    }
    if (x1 === x0) {
      this.run(x0, y0, y1, pixel);
      return;
    }
    const slope = (y1 - y0) / (x1 - x0);
    const from = Math.max(x0, 0);
    const to = Math.min(x1, this.width - 1);
    // A hair inside each column's edges, so that a diagonal sets one pixel a column.
    for (let x = from; x <= to; x++) {
      const a = y0 + slope * (Math.max(x0, x - 0.499) - x0);
      const b = y0 + slope * (Math.min(x1, x + 0.499) - x0);
      this.run(x, a, b, pixel);
    }
  }

  // One series: xs the bins' columns (fractional, from the picture's left), lo/hi their values
  // (null: no sample), gap[i] true where the line breaks before bin i, toRow(value) its row.
  series(xs, lo, hi, gap, toRow, pixel) {
    let open = false;
    let px = 0;
    let py = 0;
    for (let i = 0; i < xs.length; i++) {
      const l = lo[i];
      if (l == null || gap[i]) open = false;
      if (l == null) continue;
      const x = Math.floor(xs[i]);
      const yh = toRow(hi[i]);
      const yl = toRow(l);
      if (open) this.line(px, py, x, yh, pixel);
      this.run(x, yh, yl, pixel);
      open = true;
      px = x;
      py = yl;
    }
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

// The spectrum panel's arithmetic: the size chosen for a range, the bin width, the largest peaks.

export const SPECTRUM_SIZES = [256, 1024, 4096, 16384, 65536];
export const SIZE_MIN = 256;
export const SIZE_MAX = 65536;
// Segments start every half segment (Welch, as blocktool spectrum).
export const segmentsOf = (samples, size) => (samples < size ? 0 : Math.floor((samples - size) / (size / 2)) + 1);

// The largest power of two from SIZE_MIN to SIZE_MAX that still gives at least `least` segments
// of `samples` samples; SIZE_MIN where none does.
export const autoSize = (samples, least = 8) => {
  let best = SIZE_MIN;
  for (let size = SIZE_MIN; size <= SIZE_MAX; size *= 2) if (segmentsOf(samples, size) >= least) best = size;
  return best;
};

// Samples of series s in blocks first..last of `count` words at `columns` columns.
export const seriesSamples = (first, last, count, columns, s) =>
  (last - first + 1) * Math.floor((count - s + columns - 1) / columns);

export const binWidth = (rateHz, size) => rateHz / size;

// The `n` largest local maxima (above both neighbours; DC left out): [{k, freq, magnitude}],
// largest first.
export const peaks = (freq, magnitude, n = 5) => {
  const out = [];
  for (let k = 1; k < magnitude.length; k++) {
    const m = magnitude[k];
    if (!(m > 0) || !(m > magnitude[k - 1])) continue;
    let j = k;
    while (j + 1 < magnitude.length && magnitude[j + 1] === m) j++;  // a flat top: its first bin
    if (j + 1 === magnitude.length || magnitude[j + 1] < m) out.push({ k, freq: freq[k], magnitude: m });
    k = j;
  }
  out.sort((a, b) => b.magnitude - a.magnitude || a.k - b.k);
  return out.slice(0, n);
};

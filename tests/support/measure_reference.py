"""What stats, spectrum and find answer, worked out here on their own from a recording's bytes:
Python's integers for the sums, numpy's FFT for the spectrum. The CLI, HTTP and Python suites
hold the tool against these."""
import math

import numpy

from recordings import decode_all

WORDS = 250


def stamp64(block):
    return block[2] * 10**6 + block[3]


def lower_median(values):
    return sorted(values)[(len(values) - 1) // 2] if values else None


def samples(blocks, columns, column, first, last):
    """(block, word, value) of every sample of the series in blocks first..last, in order."""
    out = []
    for b in range(first, min(last, len(blocks) - 1) + 1):
        words = min(blocks[b][0], WORDS)
        out.extend((b, w, blocks[b][4][w]) for w in range(column, words, columns))
    return out


def stats(raw, columns, first, last):
    """The "series" list of stats --json, the floats from exact integer sums."""
    blocks = decode_all(raw)
    out = []
    for c in range(columns):
        values = [v for _, _, v in samples(blocks, columns, c, first, last)]
        n = len(values)
        entry = {"name": "v%d" % c, "n": n}
        if n == 0:
            entry.update(min=None, max=None, mean=None, std=None, rms=None)
        else:
            s = sum(values)
            ss = sum(v * v for v in values)
            entry.update(min=min(values), max=max(values), mean=s / n,
                         std=math.sqrt(n * ss - s * s) / n, rms=math.sqrt(ss / n))
        out.append(entry)
    return out


def assert_stats(test, got, want):
    test.assertEqual(len(got), len(want))
    for g, w in zip(got, want):
        for key in ("name", "n", "min", "max"):
            test.assertEqual(g[key], w[key], key)
        for key in ("mean", "std", "rms"):
            if w[key] is None:
                test.assertIsNone(g[key], key)
            else:
                test.assertLessEqual(abs(g[key] - w[key]), 1e-12 * max(abs(w[key]), 1e-300), key)


def spectrum(raw, columns, column, size, first, last):
    """(rate_hz, segments, freq_hz, magnitude) or None where the rate is not constant or there
    are fewer than `size` samples."""
    blocks = decode_all(raw)
    last = min(last, len(blocks) - 1)
    chosen = blocks[first:last + 1]
    words = {min(b[0], WORDS) for b in chosen}
    if len(words) != 1:
        return None
    stamps = [stamp64(b) for b in chosen]
    intervals = [b - a for a, b in zip(stamps, stamps[1:])]
    if not intervals:
        # One block: the interval to the next, judged against the whole recording's median.
        if last + 1 >= len(blocks):
            return None
        whole = [stamp64(b) for b in blocks]
        judged = [stamp64(blocks[last + 1]) - stamps[-1]]
        against = lower_median([b - a for a, b in zip(whole, whole[1:])])
        median = judged[0]
    else:
        judged = intervals
        median = against = lower_median(intervals)
    for v in judged:
        if v < 0 or 2 * v > 3 * against or 100 * abs(v - against) > against:
            return None
    if median <= 0:
        return None
    x = numpy.array([v for _, _, v in samples(blocks, columns, column, first, last)],
                    dtype=numpy.float64)
    if len(x) < size:
        return None
    per_block = len(range(column, words.pop(), columns))
    rate = per_block * 1e6 / median
    i = numpy.arange(size)
    w = 0.5 - 0.5 * numpy.cos(2 * numpy.pi * i / size)
    starts = range(0, len(x) - size + 1, size // 2)
    power = numpy.zeros(size // 2 + 1)
    for s in starts:
        seg = x[s:s + size]
        power += numpy.abs(numpy.fft.rfft(w * (seg - seg.mean()))) ** 2
    magnitude = numpy.sqrt(power / len(starts)) / w.sum()
    return rate, len(starts), numpy.arange(size // 2 + 1) * rate / size, magnitude


def assert_spectrum(test, got_freq, got_magnitude, want):
    rate, segments, freq, magnitude = want
    test.assertEqual(len(got_magnitude), len(magnitude))
    top = max(float(numpy.max(magnitude)), 1e-300)
    test.assertLessEqual(float(numpy.max(numpy.abs(numpy.array(got_magnitude) - magnitude))),
                         1e-9 * top)
    test.assertLessEqual(float(numpy.max(numpy.abs(numpy.array(got_freq) - freq))),
                         1e-9 * max(rate, 1.0))


def word_stamp(blocks, b, word, columns, median):
    """The time (us since 2000) of word `word` of block b, its samples spread over the interval
    to the next block, or the median after a gap, a step back or at the end."""
    stamp = stamp64(blocks[b])
    words = min(blocks[b][0], WORDS)
    rows = (words + columns - 1) // columns
    spread = median if median and median > 0 else 0
    if b + 1 < len(blocks):
        nxt = stamp64(blocks[b + 1]) - stamp
        if nxt >= 0 and not (median and median > 0 and 2 * nxt > 3 * median):
            spread = nxt
    row = word // columns
    # C++'s division truncates toward zero.
    product = row * spread
    return stamp + (abs(product) // rows) * (1 if product >= 0 else -1)


def crossings(raw, columns, column, above, level, first, last):
    """[(block, word, time_us since 2000, value)] of every crossing in blocks first..last; the
    time as the whole recording's median places it."""
    blocks = decode_all(raw)
    stamps = [stamp64(b) for b in blocks]
    median = lower_median([b - a for a, b in zip(stamps, stamps[1:])])
    out = []
    before = None
    for b, w, v in samples(blocks, columns, column, first, last):
        if before is not None and (before <= level < v if above else before >= level > v):
            out.append((b, w, word_stamp(blocks, b, w, columns, median), v))
        before = v
    return out


def series_values(raw, columns, column, first, last):
    """The samples of one series of blocks first..last, in order, as a uint16 array."""
    blocks = decode_all(raw)
    return numpy.array([v for _, _, v in samples(blocks, columns, column, first, last)],
                       dtype=numpy.uint16)


def histogram(raw, columns, column, first, last, bins=10, value_range=None):
    """numpy's histogram of the series: (lo, hi, count) as lists."""
    counts, edges = numpy.histogram(series_values(raw, columns, column, first, last), bins=bins,
                                    range=value_range)
    return list(edges[:-1]), list(edges[1:]), [int(c) for c in counts]


def xy_pairs(raw, columns, x, y, first, last):
    """The (x, y) samples of the rows of blocks first..last that hold both series."""
    xs, ys = [], []
    for b in decode_all(raw)[first:last + 1]:
        words = min(b[0], WORDS)
        for r in range(0, words, columns):
            if r + max(x, y) < words:
                xs.append(b[4][r + x])
                ys.append(b[4][r + y])
    return numpy.array(xs, dtype=numpy.uint16), numpy.array(ys, dtype=numpy.uint16)


def xy(raw, columns, x, y, first, last, width, height):
    """numpy's histogram2d of the pairs: (x edges, y edges, count as height rows of width from
    the lowest y, n)."""
    xs, ys = xy_pairs(raw, columns, x, y, first, last)
    counts, xe, ye = numpy.histogram2d(xs, ys, bins=[width, height])
    return ([float(xe[0]), float(xe[-1])], [float(ye[0]), float(ye[-1])],
            [[int(counts[c][r]) for c in range(width)] for r in range(height)], len(xs))

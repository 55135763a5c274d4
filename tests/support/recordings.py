"""Recordings the suites write and read: the one block encoder and decoder of the Python suites,
written from the block format on their own (a little-endian header, 250 big-endian words), and
a table of small files, each chosen for one thing a reader can get wrong, which the blocktool
and Python package suites both check; the long random recordings with a logger's faults that the
viewer's suites serve (`faulty`)."""
import random
import struct

BLOCK = 512
WORDS = 250
BASE = 852076800  # 2027-01-01 00:00:00 UTC in seconds since 2000


def encode(count=0, overrun=0, seconds=0, micros=0, data=()):
    """One block's bytes; the words past `data` are 0."""
    words = list(data) + [0] * (WORDS - len(data))
    return struct.pack("<HHii", count, overrun, seconds, micros) + struct.pack(">250H", *words)


def encode_stamp(stamp_us, count=0, overrun=0, data=()):
    """One block stamped `stamp_us` microseconds after 2000 (seconds and micros 0..999999)."""
    seconds, micros = divmod(stamp_us, 1_000_000)
    return encode(count, overrun, seconds, micros, data)


def decode(raw, index=0):
    """Block `index` of `raw`: (count, overrun, seconds, micros, the 250 words as a tuple)."""
    count, overrun, seconds, micros = struct.unpack_from("<HHii", raw, index * BLOCK)
    return count, overrun, seconds, micros, struct.unpack_from(">250H", raw, index * BLOCK + 12)


def decode_all(raw):
    """Every whole block of `raw`, as `decode` gives it; a trailing piece is no block."""
    return [decode(raw, n) for n in range(len(raw) // BLOCK)]


def ramp(n, start=0, step=1):
    return [(start + i * step) % 65536 for i in range(n)]


def recordings():
    """Small recordings, each chosen for one thing a reader can get wrong."""
    full = ramp(250, 65000, 7)
    steady = b"".join(encode(12, 0, BASE, i * 250000, ramp(12, i)) for i in range(6))
    return {
        "empty": b"",
        "one block": encode(3, 0, BASE, 0, [1, 2, 3]),
        "trailing piece": encode(3, 0, BASE, 0, [1, 2, 3]) + b"\x01" * 100,
        "only a piece": b"\x05" * 511,
        "counts": b"".join(
            encode(c, 0, BASE + i, 0, full) for i, c in enumerate([0, 4, 249, 250, 65535])),
        # micros outside 0..999999 carry into the seconds; seconds before 2000 are negative
        "negative and wrapping stamps": b"".join([
            encode(1, 0, -1, 500000, [9]),
            encode(1, 0, -1, -500000, [9]),
            encode(1, 0, -946684800, -1, [9]),
            encode(1, 0, 2147483647, 2147483647, [9]),
            encode(1, 0, -2147483648, -2147483648, [9]),
            encode(1, 0, 4295, 0, [9]),
        ]),
        "gap": b"".join(encode(6, 0, BASE, t, ramp(6, t % 7))
                        for t in [0, 250000, 500000, 750000, 1500000, 1750000, 2000000]),
        "overrun": b"".join(encode(6, o, BASE, i * 1000, ramp(6)) for i, o in
                            enumerate([0, 3, 0, 65535, 1])),
        "time going back": b"".join(encode(2, 0, BASE + s, 0, [s, s]) for s in [0, 1, 2, 1, 3]),
        "steady": steady,
    }


def faulty(blocks, seed, level, first_us=BASE * 1_000_000, gaps=(), back=(), empty=(),
           overruns=(), trailing=b""):
    """Blocks 250 ms apart with the faults a logger's file can hold; (bytes, decoded list of
    (count, overrun, stamp, words)). Before each block of `gaps` the stamp moves 9 s, before
    each of `back` 2 s back; the blocks of `empty` and every 97th from block 5 hold no words,
    every 89th from block 3 says 700 (more than a block holds); the blocks of `overruns` have
    2. Five words in six lie within 200 of `level`, the rest anywhere (from `seed`)."""
    rnd = random.Random(seed)
    out = bytearray()
    decoded = []
    stamp = first_us
    for i in range(blocks):
        if i:
            stamp += 9_000_000 if i in gaps else -2_000_000 if i in back else 250_000
        count = 0 if i in empty or i % 97 == 5 else 700 if i % 89 == 3 else 249
        overrun = 2 if i in overruns else 0
        words = [(level + rnd.randrange(200)) if rnd.randrange(6) else rnd.randrange(65536)
                 for _ in range(250)]
        out += encode_stamp(stamp, count, overrun, words)
        decoded.append((count, overrun, stamp, words))
    return bytes(out) + trailing, decoded

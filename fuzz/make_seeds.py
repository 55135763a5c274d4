#!/usr/bin/env python3
"""Writes the seed inputs of the fuzz targets whose inputs have a layout of their own
(MeasureFuzz, ModelFuzz, FolderFuzz, RequestFuzz): a few of each shape, so that a short run starts
from regular recordings, long ranges and well-formed requests rather than from noise.

    fuzz/make_seeds.py TARGET FOLDER
"""
import random
import struct
import sys
from pathlib import Path


def shape(blocks, mode, interval, count):
    """The six bytes FuzzRecording.h reads before the blocks' bytes."""
    return struct.pack('<HBHB', blocks, mode, interval - 1, count)


def noise(rng, n):
    return bytes(rng.randrange(256) for _ in range(n))


def recording_shapes(rng, most):
    """Recordings: regular ones (stamps and counts), with an odd step, ragged counts, raw bytes."""
    out = []
    for blocks in (1, 2, 40, 1100, most):
        more = 128 if blocks > 1100 else 0  # past FuzzRecording.h's SHORT
        out.append(shape(blocks, more | 3, 1000, 250) + noise(rng, 600))
        out.append(shape(blocks, more | 3 | 16 | 32, 997, 100) + noise(rng, 300))
        out.append(shape(blocks, more | 1 | 4, 50, 0) + noise(rng, 700))
        out.append(shape(blocks, more | 2 | 8 | 64, 1, 7) + noise(rng, 200))
        out.append(shape(blocks, more, 1, 0) + noise(rng, 512))
    return out


def measure(rng):
    out = []
    for rec in recording_shapes(rng, 2600):
        columns = rng.choice((0, 1, 2, 249))
        head = bytes((columns, rng.randrange(4), rng.randrange(5), rng.randrange(8)))
        head += struct.pack('<HHH', rng.randrange(65536), rng.randrange(3000), rng.randrange(3000))
        head += bytes((rng.randrange(250), rng.randrange(64), rng.randrange(256)))
        out.append(head + rec)
    return out


def model(rng):
    out = []
    for rec in recording_shapes(rng, 20000):
        columns = rng.choice((0, 1, 2, 249))
        head = bytes((columns, rng.choice((0, 1, 2, 9)), rng.randrange(256)))
        head += struct.pack('<HHH', rng.randrange(20000), rng.randrange(20000), rng.randrange(10000))
        out.append(head + rec)
    return out


def folder(rng):
    """A count of files, then per file its name's length and bytes, its kind and its contents."""
    out = []
    names = (b'a.bin', b'b.bin', b'notes.txt', b'.bin', b'c.BIN', b'sub', b'z.bin')
    for n in (1, 3, 6):
        entry = bytes((n,))
        for _ in range(n):
            name = rng.choice(names)
            entry += bytes((len(name),)) + name + bytes((rng.randrange(4),))
            entry += struct.pack('<H', 1024) + noise(rng, 1024)
        entry += bytes((rng.randrange(256),)) * 4
        out.append(entry)
    return out


def request(rng):
    """The request's line and headers, a NUL, a byte of options and a recording's shape and bytes."""
    targets = (
        b'/', b'/view.js', b'/api/info', b'/api/marks', b'/api/limits', b'/api/recordings',
        b'/api/data?first=0&last=39&columns=2&width=17',
        b'/api/data?first=3&width=10000', b'/api/data?last=18446744073709551615',
        b'/api/csv?first=2&last=5&columns=4', b'/api/plot.svg?width=200&height=100&first=1',
        b'/api/stats?first=1&last=30&columns=3', b'/api/stats?columns=250',
        b'/api/spectrum?column=0&size=16&columns=1', b'/api/spectrum?column=1&size=32&first=2',
        b'/api/find?column=0&above=1000.5&from_block=3',
        b'/api/find?column=0&below=1e3&direction=prev',
        b'/api/find?columns=4&column=3&above=-1&from_word=249',
        b'/api/data?first=%31&last=+2', b'/api/stats?first=&last=x', b'/api/info?rec=0',
    )
    out = []
    for target in targets:
        for rec in recording_shapes(rng, 60)[::4]:
            method = rng.choice((b'GET', b'GET', b'HEAD'))
            head = method + b' ' + target
            if rng.randrange(2):
                head += (b'&' if b'?' in target else b'?') + b'token=T'
                head += b' HTTP/1.1\r\nHost: 127.0.0.1:8\r\n'
            else:
                head += b' HTTP/1.1\r\nHost: localhost:8\r\nX-Blocktool-Token: T\r\n'
            if rng.randrange(3) == 0:
                head += b'Range: bytes=0-10\r\n'
            out.append(head + b'\r\n\0' + bytes((rng.randrange(256),)) + rec)
    return out


def main():
    target, folder_path = sys.argv[1], Path(sys.argv[2])
    folder_path.mkdir(parents=True, exist_ok=True)
    rng = random.Random(target)
    makers = {'measure': measure, 'model': model, 'folder': folder, 'request': request}
    for i, seed in enumerate(makers[target](rng)):
        (folder_path / f'seed-{i:03}').write_bytes(seed)


if __name__ == '__main__':
    main()

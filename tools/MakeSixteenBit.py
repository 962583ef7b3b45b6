#!/usr/bin/env python3
"""Writes tests/data/sixteen-bit.png, the 16-bit picture that the tool, the Python module and
the page must reduce to the same 8-bit values: RGBA, 16 bits a sample, not interlaced, every
row unfiltered (so that a test can read its samples back with zlib alone). Its samples are
those where keeping the high byte and rounding differ and where they agree, at every 8-bit
value, then random ones; the alpha channel varies too.

Usage: tools/MakeSixteenBit.py [OUT]
"""
import random
import struct
import sys
import zlib

WIDTH, HEIGHT = 41, 27  # odd sizes: rows of padding in the 24-bit picture


def samples():
    rng = random.Random(16)
    # For each 8-bit value k, the first and last 16-bit values that round to it, and the
    # ones whose high byte is k.
    edges = []
    for k in range(256):
        edges += [max(0, 257 * k - 128), min(65535, 257 * k + 128), k << 8, (k << 8) | 0xFF]
    count = WIDTH * HEIGHT * 4
    return edges + [rng.randrange(65536) for _ in range(count - len(edges))]


def chunk(kind, body):
    return struct.pack(">I", len(body)) + kind + body + struct.pack(
        ">I", zlib.crc32(kind + body) & 0xFFFFFFFF)


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else "tests/data/sixteen-bit.png"
    values = samples()
    rows = b""
    for y in range(HEIGHT):
        row = values[y * WIDTH * 4:(y + 1) * WIDTH * 4]
        rows += b"\0" + struct.pack(">%dH" % len(row), *row)
    with open(out, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" +
                chunk(b"IHDR", struct.pack(">IIBBBBB", WIDTH, HEIGHT, 16, 6, 0, 0, 0)) +
                chunk(b"IDAT", zlib.compress(rows, 9)) + chunk(b"IEND", b""))


if __name__ == "__main__":
    main()

#!/usr/bin/env python3
"""Writes small JPEG files that state huge pictures (the reader's bounds must refuse them
quickly and in little memory) into a folder: python3 bench/jpeg_bombs.py DIR.

Every file is made of markers, tables and scans of empty blocks: a flat quantisation table,
a DC table whose one code "0" is a difference of 0 and an AC table whose one code "0" is a
run of 2^14 empty blocks (Huffman), or arithmetic-coded zero bytes."""
import struct
import sys
from pathlib import Path


def segment(marker, body):
    return bytes([0xFF, marker]) + struct.pack(">H", len(body) + 2) + body


def frame_head(side, components, marker=0xC2):
    f = b"\xff\xd8" + segment(0xDB, b"\x00" + b"\x01" * 64)
    body = struct.pack(">BHHB", 8, side, side, components)
    for c in range(1, components + 1):
        body += bytes([c, 0x11, 0])
    f += segment(marker, body)
    if marker >= 0xC9:  # arithmetic coding needs no tables
        return f
    for table_class in (0x00, 0x10):
        f += segment(0xC4, bytes([table_class, 1]) + bytes(15) +
                     bytes([0x00 if table_class == 0 else 0xE0]))
    return f


def scan(components, ss, se, ahal, bits):
    head = bytes([len(components)])
    for c in components:
        head += bytes([c, 0])
    head += bytes([ss, se, ahal])
    data = bytes(bits // 8)
    if bits % 8:
        data += bytes([0xFF >> (bits % 8)])
    return segment(0xDA, head) + data


def many_scans(side, components, bands):
    """A DC scan of every component, then for each band and component a first scan 13 bits
    short of full precision refined a bit at a time: each scan a pass over a component."""
    f = frame_head(side, components)
    blocks = (side // 8) ** 2
    f += scan(list(range(1, components + 1)), 0, 0, 0x00, blocks * components)
    run_bits = (blocks + 16383) // 16384 * 15
    for band in range(1, bands + 1):
        for c in range(1, components + 1):
            f += scan([c], band, band, 13, run_bits)
            for al in range(12, -1, -1):
                f += scan([c], band, band, (al + 1) << 4 | al, run_bits)
    return f + b"\xff\xd9"


def short_huffman(side, components):
    """A progressive frame whose DC scan has 64 bits for millions of blocks."""
    return frame_head(side, components) + scan(list(range(1, components + 1)), 0, 0, 0, 64) + \
        b"\xff\xd9"


def short_arithmetic(side, components, data_bytes):
    """A progressive arithmetic-coded frame whose DC scan is a few kilobytes of zeros."""
    head = bytes([components])
    for c in range(1, components + 1):
        head += bytes([c, 0])
    return frame_head(side, components, 0xCA) + segment(0xDA, head + b"\x00\x00\x00") + \
        bytes(data_bytes) + b"\xff\xd9"


BOMBS = {
    # 1 + 14 * 71 scans of one grey component: about a megabyte.
    "scans-grey-16384.jpg": lambda: many_scans(16384, 1, 71),
    # 1 + 3 * 14 * 23 scans of three components: the DC scan alone is 1.5 MB.
    "scans-colour-16384.jpg": lambda: many_scans(16384, 3, 23),
    "short-huffman-16384.jpg": lambda: short_huffman(16384, 3),
    "short-arithmetic-16384.jpg": lambda: short_arithmetic(16384, 3, 5000),
}

if __name__ == "__main__":
    out = Path(sys.argv[1])
    out.mkdir(parents=True, exist_ok=True)
    for name, make in BOMBS.items():
        (out / name).write_bytes(make())

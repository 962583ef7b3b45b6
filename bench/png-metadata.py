#!/usr/bin/env python3
"""Copies a PNG file with metadata added, as a camera's or an editor's file has it: an ICC
profile (iCCP), EXIF (eXIf) and text (tEXt) before the rows, and text after them.

Usage: bench/png-metadata.py IN.png OUT.png
"""
import struct
import sys
import zlib


def chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(
        ">I", zlib.crc32(kind + data) & 0xFFFFFFFF)


def profile(size=3144):
    """An RGB display profile's header and no tags: what the readers check, at a profile's size."""
    p = bytearray(size)
    p[0:4] = struct.pack(">I", size)
    p[8:24] = b"\x02\x10\x00\x00mntrRGB XYZ "
    p[36:40] = b"acsp"
    p[68:80] = bytes([0, 0, 0xF6, 0xD6, 0, 1, 0, 0, 0, 0, 0xD3, 0x2D])
    for i in range(132, size):
        p[i] = (i * 7 + 1) & 0xFF
    return bytes(p)


def exif():
    """A big-endian TIFF block with the orientation and a camera's name."""
    model = b"Test camera\x00"
    t = b"MM\x00\x2a" + struct.pack(">I", 8) + struct.pack(">H", 2)
    t += struct.pack(">HHII", 0x0110, 2, len(model), 8 + 2 + 2 * 12 + 4)
    t += struct.pack(">HHIHH", 0x0112, 3, 1, 1, 0)
    t += struct.pack(">I", 0) + model
    return t


def main():
    data = open(sys.argv[1], "rb").read()
    if data[:8] != b"\x89PNG\r\n\x1a\n" or data[12:16] != b"IHDR":
        sys.exit(f"{sys.argv[1]}: not a PNG file")
    head = 8 + 25
    before = (chunk(b"iCCP", b"Display\x00\x00" + zlib.compress(profile())) +
              chunk(b"eXIf", exif()) +
              chunk(b"tEXt", b"Title\x00A large test picture") +
              chunk(b"tEXt", b"Software\x00bench/png-metadata.py"))
    after = chunk(b"tEXt", b"Comment\x00Written after the rows, as some editors do")
    end = len(data) - 12  # IEND
    with open(sys.argv[2], "wb") as out:
        out.write(data[:head] + before + data[head:end] + after + data[end:])


main()

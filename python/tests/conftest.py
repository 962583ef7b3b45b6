"""What the Python tests share: the tool they compare with, and BMP files written and read
here byte by byte, so that a comparison with the tool never rests on the module's own
codecs or on its idea of row order and channel order."""

import os
import struct
import subprocess
from pathlib import Path

import numpy as np
import pytest

ROOT = Path(__file__).resolve().parents[2]

# Odd sizes first: a row of 1, 2 and 3 pixels has padding in the component's buffer, 4 has
# none; a single row and a single column are where borders meet.
SIZES = [(1, 1), (1, 2), (2, 1), (3, 5), (5, 3), (2, 4), (7, 13), (17, 6), (33, 17)]

SANITIZED = os.environ.get("VISTREL_SANITIZED") == "1"


def tool_path():
    given = os.environ.get("VISTREL_TOOL")
    if given:
        return given
    built = ROOT / "build" / "default" / "cli" / "vistrel"
    if built.exists():
        return str(built)
    pytest.skip("the vistrel tool is not built (VISTREL_TOOL names it)")


@pytest.fixture(scope="session")
def tool():
    return tool_path()


def run_tool(*args, check=True):
    result = subprocess.run([tool_path(), *map(str, args)], capture_output=True, text=True)
    if check and result.returncode != 0:
        raise AssertionError(f"vistrel {' '.join(map(str, args))}: {result.stderr}")
    return result


def picture(height, width, seed):
    """Noise with distinct channels, and a few flat patches, where the morphology's
    majorities and ties are decided."""
    rng = np.random.default_rng(seed)
    a = rng.integers(0, 256, size=(height, width, 3), dtype=np.uint8)
    a[: height // 2, : width // 3] = (200, 40, 90)
    return a


def write_bmp(path, a):
    """A 24-bit bottom-up BMP of the array (red, green, blue, top row first)."""
    height, width, _ = a.shape
    stride = (width * 3 + 3) // 4 * 4
    rows = bytearray()
    for y in range(height - 1, -1, -1):
        row = a[y, :, ::-1].tobytes()
        rows += row + b"\0" * (stride - len(row))
    header = struct.pack("<2sIHHI", b"BM", 54 + len(rows), 0, 0, 54)
    info = struct.pack("<IiiHHIIiiII", 40, width, height, 1, 24, 0, len(rows), 2835, 2835, 0, 0)
    Path(path).write_bytes(header + info + bytes(rows))


def read_bmp(path):
    """The array of a BMP as the tool writes it: 24 bits (red, green, blue), or 32 bits with
    the alpha mask 0xFF000000 in a 108-byte header (red, green, blue, alpha)."""
    data = Path(path).read_bytes()
    assert data[:2] == b"BM"
    offset = struct.unpack_from("<I", data, 10)[0]
    size, width, height, _, bits, compression = struct.unpack_from("<IiiHHI", data, 14)
    assert bits in (24, 32) and height > 0
    channels = bits // 8
    if channels == 4:
        masks = struct.unpack_from("<4I", data, 54)
        assert (size, compression, masks) == (108, 3, (0xFF0000, 0xFF00, 0xFF, 0xFF000000))
    stride = (width * channels + 3) // 4 * 4
    order = [2, 1, 0, 3][:channels]  # blue, green, red (, alpha) to red first
    a = np.empty((height, width, channels), np.uint8)
    for y in range(height):
        start = offset + (height - 1 - y) * stride
        row = np.frombuffer(data, np.uint8, width * channels, start).reshape(width, channels)
        a[y] = row[:, order]
    return a


def component_copy(a):
    """A copy of a in a component of the module's own, the array a view of its rows: the
    result of a picture whose pixels are not packed, which the component's own call makes."""
    import vistrel

    return vistrel.bitwise_xor(strided_views(a)["spaced"], 0)


def strided_views(a):
    """The same picture at other strides: every other pixel of a wider array with a fourth
    byte per pixel, all three axes reversed, and column-major order."""
    height, width, _ = a.shape
    spaced = np.zeros((height * 2, width * 2, 4), np.uint8)[::2, ::2, :3]
    spaced[...] = a
    reversed_ = np.zeros_like(a)[::-1, ::-1, ::-1]
    reversed_[...] = a
    return {"spaced": spaced, "reversed": reversed_, "fortran": np.asfortranarray(a)}

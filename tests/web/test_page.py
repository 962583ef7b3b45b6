#!/usr/bin/env python3
"""The page in headless Chromium: its module's bytes against the native vistrel tool's on the
same lossless input for every family of operations and a chain, through window.vistrel.run
and through the page's own controls; its messages for bad input; its keyboard, labels and
phone width; a screenshot.

Usage: test_page.py --site build/wasm/site --tool build/default/cli/vistrel [--screenshot PNG]
Exits 0 when every test passes, 1 when one fails, 77 (with the reason) when the browser
cannot start here.
"""
import argparse
import base64
import fractions
import os
import random
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import time
import unittest
import zlib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import browser  # noqa: E402

ARGS = None
SKIP_EXIT = 77


def write_bmp(path, width, height, rgb):
    """A 24-bit bottom-up BMP of rgb (bytes, top row first, 3 per pixel)."""
    stride = (width * 3 + 3) // 4 * 4
    rows = []
    for y in range(height - 1, -1, -1):
        line = rgb[y * width * 3:(y + 1) * width * 3]
        row = bytearray(line)
        row[0::3], row[2::3] = line[2::3], line[0::3]
        rows.append(bytes(row) + b"\0" * (stride - width * 3))
    data = b"".join(rows)
    header = struct.pack("<2sIHHI", b"BM", 54 + len(data), 0, 0, 54)
    info = struct.pack("<IiiHHIIiiII", 40, width, height, 1, 24, 0, len(data), 2835, 2835, 0, 0)
    with open(path, "wb") as f:
        f.write(header + info + data)


def read_bmp_rgba(path):
    """The tool's output as RGBA, top row first: a 24-bit BMP (alpha 255) or a 32-bit one
    with its channels' bit masks (a picture with transparency)."""
    with open(path, "rb") as f:
        data = f.read()
    offset, = struct.unpack_from("<I", data, 10)
    header, width, height, _, bits = struct.unpack_from("<IiiHH", data, 14)
    assert bits in (24, 32), "the tool wrote %d bits per pixel" % bits
    masks = struct.unpack_from("<IIII", data, 54) if bits == 32 else None
    bottom_up = height > 0
    height = abs(height)
    size = bits // 8
    stride = (width * size + 3) // 4 * 4

    def channel(pixel, mask):
        shift = (mask & -mask).bit_length() - 1
        return (pixel & mask) >> shift

    out = bytearray(width * height * 4)
    for y in range(height):
        row = offset + (height - 1 - y if bottom_up else y) * stride
        for x in range(width):
            at = (y * width + x) * 4
            if masks is None:
                b, g, r = data[row + 3 * x:row + 3 * x + 3]
                out[at:at + 4] = bytes((r, g, b, 255))
            else:
                pixel, = struct.unpack_from("<I", data, row + 4 * x)
                out[at:at + 4] = bytes(channel(pixel, m) for m in masks)
    return width, height, bytes(out)


def read_png_rgba(path):
    """An 8-bit RGB or RGBA PNG, not interlaced (what the browser saves), as RGBA."""
    with open(path, "rb") as f:
        data = f.read()
    assert data[:8] == b"\x89PNG\r\n\x1a\n", "not a PNG file"
    at, idat, header = 8, b"", None
    while at < len(data):
        length, kind = struct.unpack_from(">I4s", data, at)
        body = data[at + 8:at + 8 + length]
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            idat += body
        at += 12 + length
    width, height, depth, colour, _, _, interlace = header
    assert depth == 8 and colour in (2, 6) and interlace == 0, "PNG form %r" % (header,)
    channels = 4 if colour == 6 else 3
    raw = zlib.decompress(idat)
    stride = width * channels
    out, previous = bytearray(), bytearray(stride)
    for y in range(height):
        kind, line = raw[y * (stride + 1)], bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            left = line[i - channels] if i >= channels else 0
            up, corner = previous[i], previous[i - channels] if i >= channels else 0
            if kind == 1:
                line[i] = (line[i] + left) & 255
            elif kind == 2:
                line[i] = (line[i] + up) & 255
            elif kind == 3:
                line[i] = (line[i] + (left + up) // 2) & 255
            elif kind == 4:
                p = left + up - corner
                pa, pb, pc = abs(p - left), abs(p - up), abs(p - corner)
                line[i] = (line[i] + (left if pa <= pb and pa <= pc else up if pb <= pc else corner)) & 255
        previous = line
        if channels == 4:
            out += line
        else:
            for x in range(width):
                out += line[3 * x:3 * x + 3] + b"\xff"
    return width, height, bytes(out)


def write_grey_png(path, width, height, line=None):
    """A grey PNG whose rows are all line (width bytes; black when None), tiny as a file
    however many pixels it has."""
    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(
            ">I", zlib.crc32(kind + body) & 0xFFFFFFFF)
    packer = zlib.compressobj(9)
    row = b"\0" + (line if line is not None else b"\0" * width)
    data = b"".join(packer.compress(row) for _ in range(height)) + packer.flush()
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" +
                chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 0, 0, 0, 0)) +
                chunk(b"IDAT", data) + chunk(b"IEND", b""))


def png_chunk(kind, body):
    return struct.pack(">I", len(body)) + kind + body + struct.pack(
        ">I", zlib.crc32(kind + body) & 0xFFFFFFFF)


def write_rgba_png(path, width, height, rgba):
    """An 8-bit RGBA PNG of rgba (bytes, top row first), rows unfiltered."""
    raw = b"".join(b"\0" + rgba[y * width * 4:(y + 1) * width * 4] for y in range(height))
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" +
                png_chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)) +
                png_chunk(b"IDAT", zlib.compress(raw)) + png_chunk(b"IEND", b""))


def png_colour_type(path):
    with open(path, "rb") as f:
        return f.read(26)[25]


def alpha_of_colour(r, g, b):
    """An alpha that is a function of the colour alone: a pixel moved whole keeps it."""
    return (3 * r + 5 * g + 7 * b) & 255


# Each operator's fractions of the front picture and of the one behind (A over B).
PORTER_DUFF = {
    "over": (lambda a, b: 1, lambda a, b: 1 - a), "in": (lambda a, b: b, lambda a, b: 0),
    "out": (lambda a, b: 1 - b, lambda a, b: 0), "atop": (lambda a, b: b, lambda a, b: 1 - a),
    "xor": (lambda a, b: 1 - b, lambda a, b: 1 - a), "plus": (lambda a, b: 1, lambda a, b: 1),
}


def single(x):
    """The float the page's argument becomes, exactly."""
    return fractions.Fraction(struct.unpack("<f", struct.pack("<f", x))[0])


def blend_rgba(operator, premultiplied, s1, s2, front, back):
    """Porter-Duff of RGBA pixels with each pixel's alpha, from the real numbers: each byte
    the value rounded to nearest (ties to even), capped at 255."""
    s1, s2 = single(s1), single(s2)
    fa, fb = PORTER_DUFF[operator]
    out = bytearray()
    for i in range(0, len(front), 4):
        p, q = front[i:i + 4], back[i:i + 4]
        a, b = s1 * p[3] / 255, s2 * q[3] / 255
        wa, wb = fa(a, b), fb(a, b)
        alpha = a * wa + b * wb
        if operator == "plus":
            alpha = min(alpha, 1)
        for c in range(3):
            if premultiplied:
                v = s1 * wa * p[c] + s2 * wb * q[c]
            else:
                v = (a * wa * p[c] + b * wb * q[c]) / alpha if alpha else 0
            out.append(min(255, round(v)))
        out.append(min(255, round(255 * alpha)))
    return bytes(out)


def read_png16_samples(path):
    """The RGBA samples of tests/data/sixteen-bit.png (unfiltered rows): width, height, list."""
    with open(path, "rb") as f:
        data = f.read()
    width, height = struct.unpack_from(">II", data, 16)
    at, idat = 8, b""
    while at < len(data):
        length, kind = struct.unpack_from(">I4s", data, at)
        if kind == b"IDAT":
            idat += data[at + 8:at + 8 + length]
        at += 12 + length
    raw = zlib.decompress(idat)
    samples = []
    for y in range(height):
        row = raw[y * (1 + 8 * width) + 1:(y + 1) * (1 + 8 * width)]
        samples += struct.unpack(">%dH" % (4 * width), row)
    return width, height, samples


def write_png16_interlaced(path, width, height, samples):
    """The same samples, Adam7-interlaced, rows filtered by Sub, Up, Average and Paeth in turn."""
    out, kind = b"", 0
    for x0, y0, dx, dy in ((0, 0, 8, 8), (4, 0, 8, 8), (0, 4, 4, 8), (2, 0, 4, 4), (0, 2, 2, 4),
                           (1, 0, 2, 2), (0, 1, 1, 2)):
        xs, ys = range(x0, width, dx), range(y0, height, dy)
        if not xs or not ys:
            continue
        previous = bytes(8 * len(xs))
        for y in ys:
            line = b"".join(struct.pack(">4H", *samples[(y * width + x) * 4:(y * width + x) * 4 + 4])
                            for x in xs)
            kind = kind % 4 + 1
            filtered = bytearray(len(line))
            for i in range(len(line)):
                left = line[i - 8] if i >= 8 else 0
                up, corner = previous[i], previous[i - 8] if i >= 8 else 0
                p = left + up - corner
                pa, pb, pc = abs(p - left), abs(p - up), abs(p - corner)
                paeth = left if pa <= pb and pa <= pc else up if pb <= pc else corner
                predictor = (left, up, (left + up) // 2, paeth)[kind - 1]
                filtered[i] = (line[i] - predictor) & 255
            out += bytes([kind]) + bytes(filtered)
            previous = line
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" +
                png_chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 16, 6, 0, 0, 1)) +
                png_chunk(b"IDAT", zlib.compress(out)) + png_chunk(b"IEND", b""))


def first_difference(a, b, width):
    for i, (x, y) in enumerate(zip(a, b)):
        if x != y:
            p = i // 4
            return "first at pixel (%d, %d) channel %d: page %d, tool %d" % (
                p % width, p // width, i % 4, x, y)
    return "lengths %d and %d" % (len(a), len(b))


class Page(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.mkdtemp(prefix="vistrel-web-")
        # The site and the fixtures, served together so that the page fetches both.
        shutil.copytree(ARGS.site, cls.folder, dirs_exist_ok=True)
        rng = random.Random(23)
        # Noise reaches every channel value and every rounding case of compositing; a flat
        # band and a ramp give morphology ties and runs.
        w, h = 67, 45  # odd sizes: BMP rows with padding, vectors with tails
        for name in ("noise.bmp", "noise2.bmp"):
            rgb = bytearray(rng.randrange(256) for _ in range(w * h * 3))
            for x in range(w * 3 * 6):
                rgb[x] = 200 if name == "noise.bmp" else (x * 7) & 255
            write_bmp(os.path.join(cls.folder, name), w, h, rgb)
        write_bmp(os.path.join(cls.folder, "small.bmp"), 10, 8, bytes(range(240)))
        # Alpha of every value, 0 and 255 among them, where a browser's canvas would lose the
        # colour (0) or round it (1 to 254); and a picture transparent on its left half.
        cls.alpha_size = (23, 17)
        cls.alpha_pictures = []
        for _ in range(2):
            rgba = bytearray(rng.randrange(256) for _ in range(23 * 17 * 4))
            rgba[0:3], rgba[4:7] = b"\0\0\0", b"\x55\0\0"
            for i in range(0, len(rgba), 4):
                rgba[i + 3] = alpha_of_colour(*rgba[i:i + 3])
            cls.alpha_pictures.append(bytes(rgba))
        write_rgba_png(os.path.join(cls.folder, "alpha.png"), 23, 17, cls.alpha_pictures[0])
        write_bmp(os.path.join(cls.folder, "alpha-colours.bmp"), 23, 17, b"".join(
            cls.alpha_pictures[0][i:i + 3] for i in range(0, 23 * 17 * 4, 4)))
        write_rgba_png(os.path.join(cls.folder, "half-clear.png"), 200, 100, b"".join(
            (b"\x00\x00\x00\x00" * 100 + b"\x00\x00\x00\xff" * 100) for _ in range(100)))
        # Every pair of channel values once: a channel is its column in the first picture
        # and its row in the second.
        write_bmp(os.path.join(cls.folder, "columns.bmp"), 256, 256,
                  bytes(x for _ in range(256) for x in range(256) for _ in range(3)))
        write_bmp(os.path.join(cls.folder, "rows.bmp"), 256, 256,
                  bytes(y for y in range(256) for _ in range(256 * 3)))
        # 192 million pixels: more than the module's memory holds.
        write_grey_png(os.path.join(cls.folder, "huge.png"), 16000, 12000)
        # Larger than any screen shows, black on the left and white on the right: a picture
        # drawn at the wrong place or not at all shows in a few pixels of each canvas.
        write_grey_png(os.path.join(cls.folder, "halves.png"), 4000, 3000,
                       b"\0" * 2000 + b"\xff" * 2000)
        write_grey_png(os.path.join(cls.folder, "portrait.png"), 600, 1800,
                       b"\0" * 300 + b"\xff" * 300)
        # Four million pixels: a thousand passes of erosion take minutes.
        write_grey_png(os.path.join(cls.folder, "long.png"), 2000, 2000)
        # More rows than the worker hands the module at once (4 MB of RGBA, 1024 rows here).
        write_bmp(os.path.join(cls.folder, "tall.bmp"), 1024, 2100, rng.randbytes(1024 * 2100 * 3))
        # Wider than the page shows, few enough pixels for Python to read back.
        write_bmp(os.path.join(cls.folder, "wide.bmp"), 2600, 40,
                  bytes(rng.randrange(256) for _ in range(2600 * 40 * 3)))
        # The 16-bit picture every front is tested with, and the same samples interlaced.
        sixteen = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "data",
                               "sixteen-bit.png")
        shutil.copy(sixteen, os.path.join(cls.folder, "sixteen-bit.png"))
        cls.sixteen = read_png16_samples(sixteen)
        write_png16_interlaced(os.path.join(cls.folder, "sixteen-bit-interlaced.png"), *cls.sixteen)
        with open(os.path.join(cls.folder, "notes.txt"), "w") as f:
            f.write("This is no picture.\n")
        cls.server = browser.Server(cls.folder)
        try:
            cls.driver = browser.start_chromium()
        except browser.CannotStart:
            cls.server.close()
            raise
        browser.wait_ready(cls.driver, cls.server.url)

    @classmethod
    def tearDownClass(cls):
        cls.driver.quit()
        cls.server.close()
        shutil.rmtree(cls.folder, ignore_errors=True)

    # ---- helpers ------------------------------------------------------------------------

    def native(self, picture, words):
        out = os.path.join(self.folder, "native-out.bmp")
        if os.path.exists(out):
            os.remove(out)
        done = subprocess.run([ARGS.tool, picture, "native-out.bmp", *words], cwd=self.folder,
                              capture_output=True, text=True)
        self.assertEqual(done.returncode, 0, done.stderr)
        return read_bmp_rgba(out)

    def page(self, picture, chain, seconds=()):
        r = self.driver.execute_async_script(browser.RUN_SCRIPT, picture, chain, list(seconds))
        return r

    def assert_same(self, picture, chain, seconds=()):
        r = self.page(picture, chain, seconds)
        self.assertTrue(r["ok"], "%s: %s" % (chain, r.get("message")))
        width, height, expected = self.native(picture, chain.split())
        got = base64.b64decode(r["rgba"])
        self.assertEqual((r["width"], r["height"]), (width, height))
        if got != expected:
            self.fail("%s on %s: the page's bytes differ from the tool's, %s" %
                      (chain, picture, first_difference(got, expected, width)))

    def message(self):
        return self.driver.execute_script("return document.getElementById('message').textContent")

    def wait_message(self, predicate, timeout=30):
        from selenium.webdriver.support.ui import WebDriverWait
        WebDriverWait(self.driver, timeout).until(lambda d: predicate(self.message()))
        return self.message()

    def fresh_page(self, width=1280, height=1000):
        self.driver.execute_cdp_cmd("Emulation.clearDeviceMetricsOverride", {})
        self.driver.set_window_size(width, height)
        browser.wait_ready(self.driver, self.server.url)

    def fresh_phone(self):
        """A phone's screen: 390 CSS pixels wide (narrower than a desktop window may be
        made), three device pixels to each."""
        self.driver.execute_cdp_cmd("Emulation.setDeviceMetricsOverride", {
            "width": 390, "height": 844, "deviceScaleFactor": 3, "mobile": True})
        browser.wait_ready(self.driver, self.server.url)
        self.assertEqual(self.driver.execute_script("return [innerWidth, devicePixelRatio]"), [390, 3])

    def open_file(self, name, control="open"):
        self.driver.find_element("id", control).send_keys(os.path.join(self.folder, name))
        if control == "open":
            return self.wait_message(lambda m: m.startswith("Opened " + name))
        return self.wait_message(lambda m: name + " as a second picture" in m)

    def type_chain(self, chain):
        field = self.driver.find_element("id", "chain-text")
        field.clear()
        field.send_keys(chain)

    def run_and_wait(self):
        self.driver.find_element("id", "run").click()
        return self.wait_message(lambda m: m.startswith("Done") or
                                 "error" in self.driver.find_element("id", "message")
                                 .get_attribute("class"))

    def choose_view(self, view):
        # The middle of the window: not under the messages' line at its foot.
        radio = self.driver.find_element("css selector", "input[name=view][value=%s]" % view)
        self.driver.execute_script("arguments[0].scrollIntoView({block: 'center'})", radio)
        radio.click()

    def in_view(self, element_id):
        """Whether the element is wholly inside the window, as [top, bottom, window's height]
        when it is not."""
        return self.driver.execute_script("""
          const r = document.getElementById(arguments[0]).getBoundingClientRect();
          return r.height > 0 && r.top >= 0 && r.bottom <= innerHeight + 0.5 ||
            [r.top, r.bottom, innerHeight];""", element_id)

    def canvases(self):
        """Each canvas on show: its pixels' size, its size on the screen, its place."""
        return self.driver.execute_script("""
          return [...document.querySelectorAll('canvas')].filter(c => c.offsetParent).map(c => {
            const r = c.getBoundingClientRect();
            return {id: c.id, width: c.width, height: c.height, shownWidth: r.width,
                    shownHeight: r.height, left: r.left, top: r.top};
          });""")

    def grey_at(self, element_id, fx, fy):
        """The red channel of the canvas's pixel at the fractions (fx, fy) of its size."""
        return self.driver.execute_script("""
          const c = document.getElementById(arguments[0]);
          const x = Math.min(c.width - 1, Math.floor(c.width * arguments[1]));
          const y = Math.min(c.height - 1, Math.floor(c.height * arguments[2]));
          const p = c.getContext('2d').getImageData(x, y, 1, 1).data;
          return p[3] === 0 ? null : p[0];""", element_id, fx, fy)

    def nothing_to_save(self):
        d = self.driver
        return (not d.find_element("id", "save").is_enabled() and
                d.execute_script("return vistrel.result()") is None and
                d.execute_script("""
                  const c = document.getElementById('after');
                  return !c.getContext('2d').getImageData(0, 0, c.width, c.height).data
                    .some((v, i) => i % 4 === 3 && v !== 0);"""))

    # ---- the same bytes as the tool -----------------------------------------------------

    def test_every_family_equals_the_tool(self):
        cases = [
            # point arithmetic, saturating at both ends
            ("noise.bmp", "add 20"), ("noise.bmp", "add -300"), ("noise.bmp", "subtract 77"),
            ("noise.bmp", "subtract-from 255"), ("noise.bmp", "subtract-from 100"),
            ("noise.bmp", "multiply 1.37"), ("noise.bmp", "multiply 0.5"),
            ("noise.bmp", "multiply -2"), ("noise.bmp", "square"),
            # logic and shifts, hexadecimal as the tool reads it
            ("noise.bmp", "and 0xF0"), ("noise.bmp", "or $0F"), ("noise.bmp", "xor 255"),
            ("noise.bmp", "not"), ("noise.bmp", "shl 3"), ("noise.bmp", "shr 33"),
            # mirroring
            ("noise.bmp", "mirror vertical"), ("noise.bmp", "mirror horizontal"),
            ("noise.bmp", "mirror both"),
            # colour morphology
            ("noise.bmp", "erode 1"), ("noise.bmp", "dilate 2"), ("noise.bmp", "opening 1"),
            ("noise.bmp", "closing 2"), ("Picture1.bmp", "erode 3"),
        ]
        targets = self.driver.execute_async_script("vistrel.vectorTargets().then(arguments[0])")
        # Highway's WebAssembly target where the build has it, and the plain kernels.
        self.assertEqual(targets[-1], "scalar")
        self.assertIn("WASM", targets)
        try:
            for target in targets:
                self.use_target(target)
                for picture, chain in cases:
                    with self.subTest(target=target, chain=chain):
                        self.assert_same(picture, chain)
        finally:
            self.use_target(targets[0])

    def use_target(self, name):
        self.assertEqual(self.driver.execute_async_script(
            "vistrel.useVectorTarget(arguments[0]).then(() => arguments[1]('ok'), "
            "(e) => arguments[1](e.message))", name), "ok")

    def test_compositing_equals_the_tool(self):
        cases = ["blend over noise2.bmp 0.7 1", "blend in noise2.bmp 0.3 0.9",
                 "blend out noise2.bmp 0.5 0.5", "blend atop noise2.bmp 0.25 0.75",
                 "blend xor noise2.bmp 0.6 0.4", "blend plus noise2.bmp 1 1",
                 "blend over noise2.bmp 0.1 0.3", "blend-premultiplied over noise2.bmp 0.7 1",
                 "blend-premultiplied atop noise2.bmp 0.33 0.66",
                 "blend-premultiplied plus noise2.bmp 0.9 0.8"]
        targets = self.driver.execute_async_script("vistrel.vectorTargets().then(arguments[0])")
        try:
            for target in targets:
                self.use_target(target)
                for chain in cases:
                    with self.subTest(target=target, chain=chain):
                        self.assert_same("noise.bmp", chain, ["noise2.bmp"])
        finally:
            self.use_target(targets[0])

    def test_compositing_of_every_pair_of_values_equals_the_tool(self):
        """Opacities near decimal fractions put many values within 1e-8 of a half-integer,
        opacities that are multiples of 2^-12 put some on one, and 1 is the top of the range:
        every pair of channel values, on the module's first vector target."""
        cases = ["blend over rows.bmp 0.7 1", "blend over rows.bmp 0.3 0.4",
                 "blend over rows.bmp 0.5 0.5", "blend over rows.bmp 0.999 1",
                 "blend over rows.bmp 0.01 0.99", "blend atop rows.bmp 0.3 0.9",
                 "blend xor rows.bmp 0.8 0.8", "blend plus rows.bmp 0.6 0.7",
                 "blend plus rows.bmp 1 0.35", "blend atop rows.bmp 0.123 0.987"]
        for chain in cases:
            with self.subTest(chain=chain):
                self.assert_same("columns.bmp", chain, ["rows.bmp"])

    # WebAssembly's long double is IEEE binary128, not the 80-bit format compositing is
    # defined by: the library computes that format in integers there, and at opacities this
    # small (2^-70, denormals) the page and the tool must still agree.
    def test_compositing_at_extreme_opacities_equals_the_tool(self):
        for chain in ["blend over noise2.bmp 8.470329472543003e-22 0.5",
                      "blend over noise2.bmp 1e-40 0.5",
                      "blend atop noise2.bmp 0.99999994 0.3"]:
            self.assert_same("noise.bmp", chain, ["noise2.bmp"])

    def test_a_chain_equals_the_tool(self):
        self.assert_same("noise.bmp", "add 20 multiply 1.1 mirror horizontal erode 1 "
                         "blend over noise2.bmp 0.7 1 xor 0x55 closing 1", ["noise2.bmp"])
        self.assert_same("Picture1.bmp", "blend atop Picture2.bmp 0.6 0.9 dilate 1 shr 1",
                         ["Picture2.bmp"])

    def test_a_picture_of_several_bands_equals_the_tool(self):
        """The worker hands a large picture to the module and back in bands of rows; a chain
        that moves pixels across the bands' edges gives the tool's bytes."""
        self.assert_same("tall.bmp", "mirror vertical erode 1 xor 0x5A")

    def test_the_modules_bands_are_checked(self):
        """Rows handed over outside the picture, or with no picture held, are refused with the
        reason, and the module lives on."""
        said = self.driver.execute_async_script("""
          const done = arguments[0];
          // The package's own module file, under its loader's object.
          import('./vistrel-wasm/vistrel.js').then((m) => m.default()).then((M) => {
            const out = [];
            const at = M._malloc(64);
            const said = (failed) => out.push(failed ? M.UTF8ToString(M._vistrel_message()) : 'ok');
            said(M._vistrel_put_rows(at, 0, 1));
            said(M._vistrel_hold(4, 2));
            said(M._vistrel_put_rows(at, 1, 2));
            said(M._vistrel_put_rows(at, -1, 1));
            said(M._vistrel_put_rows(at, 1, 1));
            said(M._vistrel_get_rows(at, 0, 2));
            M._vistrel_release();
            said(M._vistrel_get_rows(at, 0, 1));
            done(out);
          });""")
        self.assertEqual(said, ["No picture is held.", "ok",
                                "Rows 1 to 2 are not in a picture of 2 rows.",
                                "Rows -1 to -1 are not in a picture of 2 rows.", "ok", "ok",
                                "No picture is held."])

    def test_the_page_controls_give_the_tool_bytes(self):
        """Open by the file dialog, type the chain, run, read the page's result back."""
        self.fresh_page()
        d = self.driver
        d.find_element("id", "open").send_keys(os.path.join(self.folder, "noise.bmp"))
        self.wait_message(lambda m: m.startswith("Opened noise.bmp"))
        d.find_element("id", "open-second").send_keys(os.path.join(self.folder, "noise2.bmp"))
        self.wait_message(lambda m: "second picture" in m)
        chain = "mirror both blend xor noise2.bmp 0.8 0.35 subtract 9"
        field = d.find_element("id", "chain-text")
        field.clear()
        field.send_keys(chain)
        d.find_element("id", "run").click()
        self.wait_message(lambda m: m.startswith("Done") or "error" in m.lower())
        self.assertTrue(self.message().startswith("Done: 3 steps"), self.message())
        # The builder follows the typed chain, and the times table has a row per step.
        self.assertEqual(len(d.find_elements("css selector", "#steps li")), 3)
        self.assertEqual(len(d.find_elements("css selector", "#times tbody tr")), 3)
        result = d.execute_script(
            "const r = vistrel.result(); let t = ''; for (const b of r.pixels) "
            "t += String.fromCharCode(b); return [r.width, r.height, btoa(t)];")
        width, height, expected = self.native("noise.bmp", chain.split())
        self.assertEqual(result[:2], [width, height])
        got = base64.b64decode(result[2])
        self.assertTrue(got == expected, first_difference(got, expected, width))

    def test_a_16_bit_png_is_rounded_as_the_tool_rounds_it(self):
        """The browser would keep each sample's high byte; the page rounds it as the tool
        does, interlaced or not, and keeps the alpha the tool drops."""
        self.fresh_page()
        d = self.driver
        width, height, samples = self.sixteen
        rounded = bytes((v * 255 + 32767) // 65535 for v in samples)

        def opaque(rgba):
            return bytes(255 if i % 4 == 3 else v for i, v in enumerate(rgba))
        self.assertNotEqual(opaque(rounded), opaque(bytes(v >> 8 for v in samples)))
        for name in ("sixteen-bit.png", "sixteen-bit-interlaced.png"):
            d.find_element("id", "open").send_keys(os.path.join(self.folder, name))
            self.wait_message(lambda m, name=name: m.startswith("Opened " + name))
            field = d.find_element("id", "chain-text")
            field.clear()
            field.send_keys("xor 0")
            d.find_element("id", "run").click()
            self.wait_message(lambda m: m.startswith("Done") or "error" in m.lower())
            self.assertTrue(self.message().startswith("Done"), self.message())
            result = d.execute_script(
                "const r = vistrel.result(); let t = ''; for (const b of r.pixels) "
                "t += String.fromCharCode(b); return [r.width, r.height, btoa(t)];")
            self.assertEqual(result[:2], [width, height])
            got = base64.b64decode(result[2])
            tool = self.native(name, ["xor", "0"])
            self.assertEqual(tool[:2], (width, height))
            self.assertTrue(tool[2] == rounded, "the tool: " +
                            first_difference(tool[2], rounded, width))
            self.assertTrue(got == rounded, name + ": " + first_difference(got, rounded, width))
        # A damaged one gets a message, as the tool refuses it.
        with open(os.path.join(self.folder, "sixteen-bit.png"), "rb") as f:
            damaged = bytearray(f.read())
        damaged[100] ^= 1
        with open(os.path.join(self.folder, "damaged-16.png"), "wb") as f:
            f.write(damaged)
        d.execute_script("document.getElementById('message').textContent = ''")
        d.find_element("id", "open").send_keys(os.path.join(self.folder, "damaged-16.png"))
        said = self.wait_message(lambda m: m != "" and not m.startswith("Reading"))
        self.assertEqual(said, '"damaged-16.png" is a 16-bit PNG file that cannot be read: the '
                               'CRC of its IDAT chunk does not match its bytes.')
        self.assertNotEqual(subprocess.run([ARGS.tool, "damaged-16.png", "out.bmp", "not"],
                                           cwd=self.folder, capture_output=True).returncode, 0)

    def test_drop_and_save_give_the_tool_bytes(self):
        """Two files dropped on the page, a blend run, the PNG saved is the tool's result."""
        self.fresh_page()
        d = self.driver
        downloads = os.path.join(self.folder, "downloads")
        os.makedirs(downloads, exist_ok=True)
        d.execute_cdp_cmd("Page.setDownloadBehavior", {"behavior": "allow",
                                                       "downloadPath": downloads})
        d.execute_async_script("""
          const done = arguments[0];
          (async () => {
            const data = new DataTransfer();
            for (const name of ['noise.bmp', 'noise2.bmp'])
              data.items.add(new File([await (await fetch(name)).blob()], name));
            document.dispatchEvent(new DragEvent('drop', {dataTransfer: data, bubbles: true}));
          })().then(done);""")
        self.wait_message(lambda m: "noise2.bmp as a second picture" in m)
        field = d.find_element("id", "chain-text")
        field.clear()
        chain = "blend atop noise2.bmp 0.45 0.8 shl 1"
        field.send_keys(chain)
        d.find_element("id", "run").click()
        self.wait_message(lambda m: m.startswith("Done"))
        d.find_element("id", "save").click()
        saved = os.path.join(downloads, "noise-vistrel.png")
        for _ in range(100):
            if os.path.exists(saved):
                break
            time.sleep(0.1)
        width, height, expected = self.native("noise.bmp", chain.split())
        got_width, got_height, got = read_png_rgba(saved)
        self.assertEqual((got_width, got_height), (width, height))
        self.assertTrue(got == expected, first_difference(got, expected, width))

    # ---- the table --------------------------------------------------------------------

    def test_the_builder_offers_the_tools_operations(self):
        self.fresh_page()
        table = self.driver.execute_async_script(
            "vistrel.operations().then(arguments[0])")
        offered = self.driver.execute_script(
            "return [...document.querySelectorAll('#add-operation option')].map(o => o.value)")
        self.assertEqual(offered, [op["name"] for op in table])
        help_text = subprocess.run([ARGS.tool, "--help"], capture_output=True, text=True).stdout
        for op in table:
            self.assertIn(op["name"], help_text)
        add = next(op for op in table if op["name"] == "add")
        self.assertEqual((add["arguments"][0]["low"], add["arguments"][0]["high"]), (-32768, 32767))

    def test_every_operation_of_the_table_runs_its_example_as_the_tool(self):
        """Each entry of the module's table, as its own example gives it (a second picture
        the page has open where it names one), on every target: an entry that the module
        reads but cannot run, or runs otherwise than the tool, fails here by its name."""
        self.fresh_page()
        table = self.driver.execute_async_script("vistrel.operations().then(arguments[0])")
        targets = self.driver.execute_async_script("vistrel.vectorTargets().then(arguments[0])")
        try:
            for target in targets:
                self.use_target(target)
                for op in table:
                    words = op["example"].split()
                    seconds = []
                    for i, arg in enumerate(op["arguments"], start=1):
                        if arg["type"] == "picture":
                            words[i] = "noise2.bmp"
                            seconds = ["noise2.bmp"]
                    with self.subTest(target=target, operation=op["name"]):
                        self.assert_same("noise.bmp", " ".join(words), seconds)
        finally:
            self.use_target(targets[0])

    # ---- bad input ----------------------------------------------------------------------

    def run_rejected(self, script):
        return self.driver.execute_async_script(
            "const done = arguments[0]; (async () => { " + script + " })()"
            ".then(() => done('no error'), (e) => done(e.message));")

    def test_bad_input_gets_a_message_and_the_page_lives_on(self):
        self.fresh_page()
        d = self.driver
        cases = [
            ("add 40000", "outside -32768 to 32767"),
            ("erode 1001", "outside 0 to 1000"),
            ("blend over back.png 1.5 1", "outside 0 to 1"),
            ("mirror sideways", "is not vertical, horizontal or both"),
            ("frobnicate 3", "unknown operation"),
            ("add", "missing argument N"),
            ("blend over nowhere.png 0.5 1", "No second picture named 'nowhere.png'"),
            ("blend over small.bmp 0.5 1", "Bitmap sizes are not the same."),
        ]
        for chain, expected in cases:
            with self.subTest(chain=chain):
                message = self.run_rejected(
                    "const s = await (async () => { const p = new Uint8ClampedArray(67 * 45 * 4);"
                    " const b = await (await fetch('small.bmp')).blob();"
                    " const m = await createImageBitmap(b); const c = new OffscreenCanvas(10, 8);"
                    " c.getContext('2d').drawImage(m, 0, 0);"
                    " const small = c.getContext('2d').getImageData(0, 0, 10, 8);"
                    " return vistrel.run(p, 67, 45, %r, {'small.bmp': small}); })();" % chain)
                self.assertIn(expected, message)
        # A picture beyond the module's memory is refused before a byte is copied.
        message = self.run_rejected(
            "await vistrel.run(new Uint8ClampedArray(16000 * 12000 * 4), 16000, 12000, 'not');")
        self.assertIn("too large for this page's memory", message)
        self.assertIn("16000 x 12000", message)
        message = self.run_rejected("await vistrel.run(new Uint8ClampedArray(12), 2, 2, 'not');")
        self.assertIn("has 16 RGBA bytes, not 12", message)
        message = self.run_rejected("await vistrel.useVectorTarget('AVX2');")
        self.assertIn('The vector target "AVX2" is not available; this processor has WASM', message)

        # The same through the page: a file that is no picture, a chain out of range.
        d.find_element("id", "open").send_keys(os.path.join(self.folder, "notes.txt"))
        self.assertIn('"notes.txt" is not a picture this browser can read',
                      self.wait_message(lambda m: "not a picture" in m))
        d.execute_script("document.getElementById('message').textContent = ''")
        d.find_element("id", "open-second").send_keys(os.path.join(self.folder, "notes.txt"))
        self.wait_message(lambda m: "not a picture" in m)
        d.find_element("id", "open").send_keys(os.path.join(self.folder, "huge.png"))
        self.assertIn("16000 x 12000 pixels: too large for this page's memory",
                      self.wait_message(lambda m: "too large" in m))
        field = d.find_element("id", "chain-text")
        field.clear()
        field.send_keys("shl 256\n")
        self.assertIn("shl: '256' is outside 0 to 255", self.wait_message(lambda m: "256" in m))
        self.assertIn("error", d.find_element("id", "message").get_attribute("class"))
        d.find_element("id", "run").click()
        self.wait_message(lambda m: "256" in m or "Open a picture" in m)
        # Still alive: a good picture and a good chain run.
        d.find_element("id", "open").send_keys(os.path.join(self.folder, "small.bmp"))
        self.wait_message(lambda m: m.startswith("Opened small.bmp"))
        field.clear()
        field.send_keys("shl 1")
        d.find_element("id", "run").click()
        self.assertTrue(self.wait_message(lambda m: m.startswith("Done")).startswith("Done"))
        # A builder field out of its range is marked, and the message names the step.
        field.clear()
        field.send_keys("add 1 erode 1\n")
        self.wait_message(lambda m: m.startswith("Chain read"))
        passes = d.find_elements("css selector", "#steps li")[1].find_element(
            "css selector", "input.value")
        passes.send_keys("0000")  # 10000 passes
        self.assertIn("Step 2: erode: '10000' is outside 0 to 1000 (N)", self.message())
        self.assertEqual(passes.get_attribute("aria-invalid"), "true")
        self.assertEqual(field.get_attribute("value"), "add 1 erode 10000")
        passes.send_keys("\b")
        self.assertEqual(passes.get_attribute("aria-invalid"), "false")
        # A second picture of another size: the page says which size it needs.
        d.find_element("id", "open-second").send_keys(os.path.join(self.folder, "noise2.bmp"))
        self.wait_message(lambda m: "noise2.bmp as a second picture" in m)
        field.clear()
        field.send_keys("blend over noise2.bmp 0.5 1")
        d.find_element("id", "run").click()
        self.assertIn("The second picture must be 10 x 8",
                      self.wait_message(lambda m: "Bitmap sizes" in m))

    def test_a_long_chain_leaves_the_page_answering_and_stops(self):
        self.fresh_page()
        d = self.driver
        # A thousand passes over four million pixels: a minute or more of work.
        d.execute_script("""
          window.longRun = 'running';
          vistrel.run(new Uint8ClampedArray(2000 * 2000 * 4), 2000, 2000, 'erode 1000')
            .then(() => { window.longRun = 'ended'; }, (e) => { window.longRun = e.message; });""")
        started = time.monotonic()
        # The page's own thread answers while the chain runs, and its controls still work.
        self.assertEqual(d.execute_script("return window.longRun"), "running")
        d.find_element("id", "add-step").click()
        self.assertLess(time.monotonic() - started, 10)
        d.execute_script("vistrel.stop()")
        from selenium.webdriver.support.ui import WebDriverWait
        WebDriverWait(d, 10).until(lambda d: d.execute_script("return window.longRun") != "running")
        self.assertEqual(d.execute_script("return window.longRun"), "Stopped before the chain ended.")
        # A new worker takes the next chain.
        r = self.page("noise.bmp", "erode 1")
        self.assertTrue(r["ok"], r.get("message"))

    # ---- keyboard, labels, phone width --------------------------------------------------

    def test_keyboard_alone_builds_and_runs_a_chain(self):
        from selenium.webdriver.common.keys import Keys
        self.fresh_page()
        d = self.driver
        # The first stop of the Tab key is the file dialog's hidden input; its label shows it.
        d.find_element("tag name", "body").send_keys(Keys.TAB)
        self.assertEqual(d.switch_to.active_element.get_attribute("id"), "open")
        self.assertEqual(d.find_element("css selector", "label[for=open]")
                         .value_of_css_property("outline-style"), "solid")
        d.find_element("id", "demo").send_keys(Keys.ENTER)
        self.wait_message(lambda m: "second picture" in m)
        add = d.find_element("id", "add-operation")
        add.send_keys("mirror")  # a select takes typed letters as a choice
        d.switch_to.active_element.send_keys(Keys.TAB)
        self.assertEqual(d.switch_to.active_element.get_attribute("id"), "add-step")
        d.switch_to.active_element.send_keys(Keys.ENTER)
        self.assertEqual(d.find_element("id", "chain-text").get_attribute("value"),
                         "subtract-from 255 mirror vertical")
        d.find_element("id", "run").send_keys(Keys.ENTER)
        self.assertTrue(self.wait_message(lambda m: m.startswith("Done")).startswith("Done: 2"))
        # The split view and its divide, by the keys too.
        d.find_element("css selector", "input[name=view][value=side]").send_keys(Keys.ARROW_RIGHT)
        self.assertTrue(d.find_element("id", "split").is_displayed())
        self.assertFalse(d.find_element("id", "side").is_displayed())
        d.find_element("id", "divide").send_keys(Keys.END)
        self.assertEqual(d.find_element("id", "split-after").value_of_css_property("clip-path"),
                         "inset(0px 0px 0px 100%)")

    def test_every_control_has_a_name_and_the_page_fits_a_phone(self):
        self.fresh_phone()
        d = self.driver
        d.find_element("id", "demo").click()
        self.wait_message(lambda m: "second picture" in m)
        d.find_element("id", "chain-text").clear()
        d.find_element("id", "chain-text").send_keys("blend over Picture2.bmp 0.5 1 erode 1\n")
        self.wait_message(lambda m: m.startswith("Chain read"))
        unnamed = d.execute_script("""
          return [...document.querySelectorAll('input, select, button')].filter(e => {
            if (e.type === 'radio') return !e.closest('label');
            if (e.getAttribute('aria-label')) return false;
            if (e.id && document.querySelector('label[for="' + e.id + '"]')) return false;
            if (e.closest('label')) return false;
            return !e.textContent.trim();
          }).map(e => e.outerHTML.slice(0, 80));""")
        self.assertEqual(unnamed, [])
        overflow = d.execute_script(
            "return document.documentElement.scrollWidth - document.documentElement.clientWidth")
        self.assertLessEqual(overflow, 0, "the page scrolls sideways at a phone's width")

    def test_the_page_reports_the_tools_version(self):
        tool = subprocess.run([ARGS.tool, "--version"], check=True, capture_output=True,
                              text=True).stdout.split()
        self.assertEqual(self.driver.execute_async_script(
            "vistrel.version().then(arguments[0])"), tool[-1])

    def test_the_page_and_its_worker_load_the_npm_packages_module(self):
        """One loader: the page and its module worker import the package's browser entry, which
        fetches the package's .wasm; no other copy of the module is served or asked for."""
        d = self.driver
        script = d.execute_cdp_cmd("Page.addScriptToEvaluateOnNewDocument", {"source": """
          window.workersMade = [];
          const Made = Worker;
          window.Worker = function (url, options) {
            window.workersMade.push([String(url), options && options.type]);
            return new Made(url, options);
          };"""})
        try:
            self.fresh_page()
            fetched = d.execute_script(
                "return performance.getEntriesByType('resource').map((e) => "
                "new URL(e.name).pathname)")
            self.assertIn("/vistrel-wasm/browser.js", fetched)
            self.assertEqual([f for f in fetched if f.endswith(".wasm")],
                             ["/vistrel-wasm/vistrel.wasm"])
            self.assertEqual(d.execute_script("return window.workersMade"),
                             [["worker.js", "module"]])
            self.assertEqual(sorted(f for f in os.listdir(self.folder)
                                    if f.endswith((".js", ".wasm"))),
                             ["page.js", "png16.js", "worker.js"])
        finally:
            d.execute_cdp_cmd("Page.removeScriptToEvaluateOnNewDocument", script)

    # ---- where people look, what they may save -------------------------------------------

    def test_messages_are_seen_where_the_person_looks(self):
        """On a phone the Open button and the chain's section are a screen apart: a message
        is shown in the window whichever was used, and an error is announced at once."""
        self.fresh_phone()
        d = self.driver
        d.execute_script("window.scrollTo(0, 0)")
        d.find_element("id", "open").send_keys(os.path.join(self.folder, "notes.txt"))
        self.wait_message(lambda m: "not a picture" in m)
        self.assertIs(self.in_view("message"), True)
        self.assertIs(self.in_view("open"), True, "the page moved away from the Open button")
        self.assertEqual(d.find_element("id", "message").get_attribute("role"), "alert")
        # Further down, a chain the reader refuses: its message is in view there too.
        d.execute_script("document.getElementById('chain-text').scrollIntoView({block: 'start'})")
        self.type_chain("add 40000\n")
        self.wait_message(lambda m: "40000" in m)
        self.assertIs(self.in_view("message"), True)
        self.assertIs(self.in_view("chain-text"), True)
        # News that is no error waits its turn.
        self.open_file("small.bmp")
        self.assertEqual(d.find_element("id", "message").get_attribute("role"), "status")
        self.assertIs(self.in_view("message"), True)

    def test_wrong_chains_get_the_tables_words(self):
        """The page says what the tool says of the same chain (less the tool's name), whether
        the chain is read on Enter or on Run."""
        self.fresh_page()
        self.open_file("noise.bmp")
        for chain in ["add 40000", "frobnicate 3", "mirror sideways", "erode 1001", "blend over"]:
            with self.subTest(chain=chain):
                done = subprocess.run([ARGS.tool, "noise.bmp", "out.bmp", *chain.split()],
                                      cwd=self.folder, capture_output=True, text=True)
                self.assertNotEqual(done.returncode, 0)
                said = done.stderr.strip().splitlines()[-1]
                self.assertTrue(said.startswith("vistrel: "), said)
                said = said[len("vistrel: "):]
                for submit in ("\n", None):
                    self.driver.execute_script("document.getElementById('message').textContent = ''")
                    self.type_chain(chain + (submit or ""))
                    if not submit:
                        self.driver.find_element("id", "run").click()
                    shown = self.wait_message(lambda m: m != "")
                    # The help named, and what a second picture is, are each front's own.
                    self.assertEqual(shown, said.replace(
                        "(see vistrel --help)", "(see the page's list of operations)").replace(
                        "is a picture file", "is the name of an open picture"))

    def test_a_failed_run_leaves_nothing_to_save(self):
        self.fresh_page()
        d = self.driver
        self.open_file("noise.bmp")
        self.open_file("small.bmp", "open-second")
        failures = [
            ("a second picture of another size", "blend over small.bmp 0.5 1", "Bitmap sizes"),
            ("a chain the reader refuses", "add 40000", "outside -32768 to 32767"),
            ("a builder's field out of its range", None, "outside 0 to 1000"),
        ]
        for case, chain, expected in failures:
            with self.subTest(case=case):
                self.type_chain("not erode 1")
                self.assertTrue(self.run_and_wait().startswith("Done"))
                self.assertFalse(self.nothing_to_save())
                if chain:
                    self.type_chain(chain)
                else:
                    passes = d.find_elements("css selector", "#steps li")[1].find_element(
                        "css selector", "input.value")
                    passes.send_keys("0000")  # 10000 passes
                self.assertIn(expected, self.run_and_wait())
                self.assertTrue(self.nothing_to_save())

    def test_one_run_at_a_time_and_a_new_picture_ends_it(self):
        d = self.driver
        # Counts the runs the page hands its worker, from the page's first script on.
        script = d.execute_cdp_cmd("Page.addScriptToEvaluateOnNewDocument", {"source": """
          window.runsPosted = 0;
          const post = Worker.prototype.postMessage;
          Worker.prototype.postMessage = function (m, t) {
            if (m && m.kind === 'run') ++window.runsPosted;
            return post.call(this, m, t);
          };"""})
        try:
            self.fresh_page()
            self.open_file("long.png")
            self.type_chain("erode 1000")
            run, stop = d.find_element("id", "run"), d.find_element("id", "stop")
            run.click()
            self.wait_message(lambda m: m.startswith("Running"))
            run.click()
            d.execute_script("document.getElementById('run').click()")
            self.assertFalse(run.is_enabled())
            self.assertTrue(stop.is_displayed())
            self.assertEqual(d.execute_script("return window.runsPosted"), 1)
            self.assertTrue(self.nothing_to_save())
            # A new picture ends the run: the page is free at once for the next chain.
            self.open_file("small.bmp")
            self.assertTrue(run.is_enabled())
            self.assertFalse(stop.is_displayed())
            self.assertTrue(self.nothing_to_save())
            # small.bmp's bytes count up from its top left: its last pixel's red is 237.
            self.assertEqual(self.grey_at("before", 0.95, 0.95), 237)
            self.assertEqual(d.execute_script(
                "const c = document.getElementById('before'); return [c.width, c.height]"), [10, 8])
            self.type_chain("not")
            self.assertTrue(self.run_and_wait().startswith("Done: 1 step"))
            self.assertEqual(d.execute_script("const r = vistrel.result(); return [r.width, r.height]"),
                             [10, 8])
            # Stop stays as long as a run does, and Run comes back when it ends.
            self.open_file("long.png")
            self.type_chain("erode 1000")
            run.click()
            self.wait_message(lambda m: m.startswith("Running"))
            time.sleep(0.5)
            self.assertTrue(stop.is_displayed())
            stop.click()
            self.assertEqual(self.wait_message(lambda m: m.startswith("Stopped")),
                             "Stopped before the chain ended.")
            self.assertTrue(run.is_enabled())
            self.assertFalse(stop.is_displayed())
            self.assertTrue(self.nothing_to_save())
        finally:
            d.execute_cdp_cmd("Page.removeScriptToEvaluateOnNewDocument", script)

    # ---- how the pictures are drawn ---------------------------------------------------------

    def test_the_sliders_thumb_is_on_the_divide(self):
        from selenium.webdriver.common.action_chains import ActionChains
        from selenium.webdriver.common.keys import Keys
        for phone in (False, True):
            with self.subTest(phone=phone):
                self.fresh_phone() if phone else self.fresh_page()
                d = self.driver
                self.open_file("halves.png")
                self.choose_view("split")
                slider = d.find_element("id", "divide")
                d.execute_script("arguments[0].scrollIntoView({block: 'center'})", slider)
                for fraction in (0.3, 0.5, 0.85):
                    picture = next(c for c in self.canvases() if c["id"] == "split-before")
                    target = picture["left"] + fraction * picture["shownWidth"]
                    box = slider.rect
                    # A click moves the thumb's middle under the pointer.
                    ActionChains(d).move_to_element_with_offset(
                        slider, round(target - (box["x"] + box["width"] / 2)), 0).click().perform()
                    value = int(slider.get_attribute("value"))
                    self.assertAlmostEqual(value, fraction * 100, delta=1.5)
                    line = d.execute_script(
                        "const r = document.getElementById('divide-line').getBoundingClientRect();"
                        " return [r.left + r.width / 2, r.top, r.bottom, r.width];")
                    picture = next(c for c in self.canvases() if c["id"] == "split-before")
                    self.assertAlmostEqual(line[0], picture["left"] + value / 100 *
                                           picture["shownWidth"], delta=1)
                    self.assertGreater(line[3], 0)
                    self.assertAlmostEqual(line[1], picture["top"], delta=1)
                    self.assertAlmostEqual(line[2], picture["top"] + picture["shownHeight"],
                                           delta=1)
                    self.assertEqual(d.find_element("id", "split-after").value_of_css_property(
                        "clip-path"), "inset(0px 0px 0px %d%%)" % value)
                slider.send_keys(Keys.HOME)
                self.assertEqual(slider.get_attribute("value"), "0")
                overflow = d.execute_script("return document.documentElement.scrollWidth - "
                                            "document.documentElement.clientWidth")
                self.assertLessEqual(overflow, 0, "the slider reaches past the window")

    def test_large_pictures_are_drawn_at_their_shown_size(self):
        """Each canvas holds at most the pixels its place on the screen has; what it shows is
        still the picture, and the result saved is the whole of it."""
        d = self.driver
        for phone, view in ((False, "side"), (False, "split"), (True, "side"), (True, "split")):
            with self.subTest(phone=phone, view=view):
                self.fresh_phone() if phone else self.fresh_page()
                ratio = d.execute_script("return devicePixelRatio")
                self.open_file("halves.png")
                self.choose_view(view)
                self.type_chain("not")
                self.assertTrue(self.run_and_wait().startswith("Done"))
                shown = self.canvases()
                self.assertEqual(len(shown), 2)
                for c in shown:
                    self.assertLessEqual(c["width"], c["shownWidth"] * ratio + 0.01, c)
                    self.assertLessEqual(c["height"], c["shownHeight"] * ratio + 0.01, c)
                    self.assertGreater(c["width"], c["shownWidth"] * ratio - ratio - 1, c)
                    self.assertAlmostEqual(c["width"] / c["height"], 4 / 3, delta=0.01)
                before, after = ("before", "after") if view == "side" else (
                    "split-before", "split-after")
                self.assertEqual([self.grey_at(before, x, 0.5) for x in (0.25, 0.75)], [0, 255])
                self.assertEqual([self.grey_at(after, x, 0.5) for x in (0.25, 0.75)], [255, 0])
                r = d.execute_script("const r = vistrel.result(); return [r.width, r.height]")
                self.assertEqual(r, [4000, 3000])

    # ---- transparency ---------------------------------------------------------------------

    def run_rgba(self, chain, rgba, second=None):
        """The page's result of chain on the alpha pictures' size, given exact RGBA bytes."""
        width, height = self.alpha_size
        r = self.driver.execute_async_script("""
          const [chain, width, height, picture, second, done] = arguments;
          const bytes = (text) => Uint8ClampedArray.from(atob(text), (c) => c.charCodeAt(0));
          const pictures = second ? {second: {pixels: bytes(second), width, height}} : {};
          vistrel.run(bytes(picture), width, height, chain, pictures).then((out) => {
            let text = '';
            for (const b of out) text += String.fromCharCode(b);
            done({ok: true, rgba: btoa(text)});
          }, (e) => done({ok: false, message: e.message}));""", chain, width, height,
            base64.b64encode(rgba).decode(), second and base64.b64encode(second).decode())
        self.assertTrue(r["ok"], "%s: %s" % (chain, r.get("message")))
        return base64.b64decode(r["rgba"])

    def test_alpha_is_kept_through_every_operation(self):
        """A picture with alpha through each of the table's examples and more blends: the
        colours are the tool's; alpha is left by a channel's operations, moves with its pixel
        where pixels move, and a blend composites with each pixel's own alpha."""
        self.fresh_page()
        picture, behind = self.alpha_pictures
        width, _ = self.alpha_size
        opaque_behind = bytes(255 if i % 4 == 3 else v for i, v in enumerate(behind))
        moves = {"mirror", "erode", "dilate", "opening", "closing"}
        table = self.driver.execute_async_script("vistrel.operations().then(arguments[0])")
        blends = ["blend atop second 0.6 0.9", "blend xor second 0.5 0.8",
                  "blend in second 0.3 1", "blend out second 1 0.5", "blend plus second 0.9 0.8",
                  "blend-premultiplied over second 0.7 0.6"]
        chains = [" ".join("second" if w.endswith(".png") else w for w in op["example"].split())
                  for op in table] + ["mirror vertical", "closing 2"] + blends
        for chain in chains:
            words = chain.split()
            for back in ((behind, opaque_behind) if words[0].startswith("blend") else (None,)):
                with self.subTest(chain=chain, opaque_behind=back is opaque_behind):
                    got = self.run_rgba(chain, picture, back)
                    if back is not None:
                        want = blend_rgba(words[1], words[0] == "blend-premultiplied",
                                          float(words[3]), float(words[4]), picture, back)
                    else:
                        _, _, tool = self.native("alpha-colours.bmp", words)
                        alpha = [alpha_of_colour(*tool[i:i + 3]) if words[0] in moves
                                 else picture[i + 3] for i in range(0, len(tool), 4)]
                        want = bytes(v if i % 4 != 3 else alpha[i // 4]
                                     for i, v in enumerate(tool))
                    self.assertTrue(got == want, first_difference(got, want, width))

    def saved_png(self, picture, chain, folder):
        """Opens picture on the page, runs chain and saves the result: the file's path."""
        self.fresh_page()
        d = self.driver
        downloads = os.path.join(self.folder, folder)
        os.makedirs(downloads, exist_ok=True)
        d.execute_cdp_cmd("Page.setDownloadBehavior", {"behavior": "allow",
                                                       "downloadPath": downloads})
        self.open_file(picture)
        self.type_chain(chain)
        self.assertTrue(self.run_and_wait().startswith("Done"))
        d.find_element("id", "save").click()
        saved = os.path.join(downloads, os.path.splitext(picture)[0] + "-vistrel.png")
        for _ in range(100):
            if os.path.exists(saved):
                break
            time.sleep(0.1)
        return saved

    def test_the_saved_png_is_rgb_when_opaque_and_rgba_with_transparency(self):
        """The tool's colour bytes in both; RGB (colour type 2) for a picture wholly opaque,
        RGBA (6) with the alpha kept for one with transparency, even where alpha is 0."""
        for picture, chain, colour_type in (("noise.bmp", "xor 0x55 mirror horizontal", 2),
                                            ("alpha.png", "add 20 mirror horizontal", 6)):
            with self.subTest(picture=picture):
                saved = self.saved_png(picture, chain, "saved-" + picture)
                self.assertEqual(png_colour_type(saved), colour_type)
                # The tool keeps alpha as the page does: colours and alpha alike.
                width, height, tool = self.native(picture, chain.split())
                got_width, got_height, got = read_png_rgba(saved)
                self.assertEqual((got_width, got_height), (width, height))
                self.assertTrue(got == tool, first_difference(got, tool, width))

    def test_transparency_shows_on_a_checkerboard(self):
        """Behind the transparent half of a picture, before and after a run, two shades of
        squares; the opaque half shows the picture's black."""
        self.fresh_page()
        self.open_file("half-clear.png")
        self.type_chain("xor 0")
        self.assertTrue(self.run_and_wait().startswith("Done"))
        for canvas in ("before", "after"):
            with self.subTest(canvas=canvas):
                shot = os.path.join(self.folder, "shot-%s.png" % canvas)
                with open(shot, "wb") as f:
                    f.write(self.driver.find_element("id", canvas).screenshot_as_png)
                width, height, rgba = read_png_rgba(shot)
                row = height // 2
                left = {rgba[(row * width + x) * 4] for x in range(2, width // 2 - 2)}
                right = {rgba[(row * width + x) * 4] for x in range(width // 2 + 2, width - 2)}
                self.assertGreaterEqual(len(left), 2, left)
                self.assertEqual(right, {0})

    def test_the_result_saved_is_the_whole_picture(self):
        """A picture wider than its canvas: the PNG saved has every pixel of the result."""
        self.fresh_page()
        d = self.driver
        downloads = os.path.join(self.folder, "downloads-wide")
        os.makedirs(downloads, exist_ok=True)
        d.execute_cdp_cmd("Page.setDownloadBehavior", {"behavior": "allow",
                                                       "downloadPath": downloads})
        self.open_file("wide.bmp")
        self.assertLess(d.execute_script("return document.getElementById('after').width"), 2600)
        self.type_chain("xor 0x55 mirror horizontal")
        self.assertTrue(self.run_and_wait().startswith("Done"))
        d.find_element("id", "save").click()
        saved = os.path.join(downloads, "wide-vistrel.png")
        for _ in range(100):
            if os.path.exists(saved):
                break
            time.sleep(0.1)
        width, height, expected = self.native("wide.bmp", ["xor", "0x55", "mirror", "horizontal"])
        got_width, got_height, got = read_png_rgba(saved)
        self.assertEqual((got_width, got_height), (width, height))
        self.assertTrue(got == expected, first_difference(got, expected, width))

    def test_a_portrait_picture_fits_the_window(self):
        d = self.driver
        for phone, view in ((False, "side"), (False, "split"), (True, "side"), (True, "split")):
            with self.subTest(phone=phone, view=view):
                self.fresh_phone() if phone else self.fresh_page()
                self.open_file("portrait.png")
                self.choose_view(view)
                height = d.execute_script("return innerHeight")
                for c in self.canvases():
                    self.assertLessEqual(c["shownHeight"], height, c)
                    self.assertAlmostEqual(c["shownWidth"] / c["shownHeight"], 1 / 3, delta=0.01)
                    self.assertGreater(c["shownHeight"], height / 2, c)

    def test_the_result_is_scrolled_into_view(self):
        for view in ("side", "split"):
            with self.subTest(view=view):
                self.fresh_phone()
                d = self.driver
                d.find_element("id", "demo").click()
                self.wait_message(lambda m: "second picture" in m)
                self.choose_view(view)
                # Run at the window's foot: the result is below it.
                run = d.find_element("id", "run")
                d.execute_script("arguments[0].scrollIntoView({block: 'end'})", run)
                self.assertIsNot(self.in_view("after" if view == "side" else "split-after"), True)
                run.click()
                self.wait_message(lambda m: m.startswith("Done"))
                self.assertIs(self.in_view("after" if view == "side" else "split-after"), True)
                self.assertIs(self.in_view("message"), True)

    # ---- what the page says of a run, and what it starts with -------------------------------

    def test_times_cover_the_whole_run_to_the_clocks_step(self):
        d = self.driver
        plain = browser.Server(self.folder, isolated=False)
        try:
            # A plain server: a clock of a tenth of a millisecond; the test's own server: one
            # of microseconds, isolated.
            for url, decimals in ((plain.url, 1), (self.server.url, 3)):
                with self.subTest(url=url):
                    d.execute_cdp_cmd("Emulation.clearDeviceMetricsOverride", {})
                    browser.wait_ready(d, url)
                    self.open_file("long.png")
                    self.assertRegex(self.message(), r"read and drawn in \d+\.\d{%d} ms\.$" % decimals)
                    self.type_chain("not")
                    # The time from the click to the message, as the page's own clock sees it.
                    waited = d.execute_async_script("""
                      const done = arguments[0];
                      const m = document.getElementById('message');
                      const start = performance.now();
                      new MutationObserver(() => {
                        if (m.textContent.startsWith('Done')) done(performance.now() - start);
                      }).observe(m, {childList: true, characterData: true, subtree: true});
                      document.getElementById('run').click();""")
                    said = re.fullmatch(r"Done: 1 step in (\d+\.\d{%d}) ms\." % decimals,
                                        self.message())
                    self.assertIsNotNone(said, self.message())
                    cells = d.execute_script(
                        "return [...document.querySelectorAll('#times td:last-child')]"
                        ".map(c => c.textContent)")
                    self.assertEqual(len(cells), 4)
                    for cell in cells:
                        self.assertRegex(cell, r"^\d+\.\d{%d}$" % decimals)
                    step, copying, drawing, total = map(float, cells)
                    self.assertEqual(float(said.group(1)), total)
                    tolerance = 2 * 10 ** -decimals
                    self.assertGreaterEqual(total + tolerance, step + copying + drawing)
                    # Four million pixels to copy and draw (tens of milliseconds): the module's
                    # part (a few) is not the whole. The margin is for the click's delivery and
                    # the message's observer.
                    self.assertGreaterEqual(total + tolerance, waited - 10)
                    self.assertLessEqual(total, waited + tolerance)
        finally:
            plain.close()

    def test_every_new_step_changes_the_picture(self):
        """A step as the builder adds it, run at once, shows what it does."""
        self.fresh_page()
        d = self.driver
        self.open_file("noise.bmp")
        self.open_file("noise2.bmp", "open-second")
        original = read_bmp_rgba(os.path.join(self.folder, "noise.bmp"))[2]
        names = d.execute_script(
            "return [...document.querySelectorAll('#add-operation option')].map(o => o.value)")
        self.assertGreater(len(names), 10)
        for name in names:
            with self.subTest(operation=name):
                chain = d.execute_script("""
                  while (document.querySelector('#steps li'))
                    document.querySelector('#steps li button[aria-label^=Remove]').click();
                  const add = document.getElementById('add-operation');
                  add.value = arguments[0];
                  add.dispatchEvent(new Event('change'));
                  document.getElementById('add-step').click();
                  return document.getElementById('chain-text').value;""", name)
                self.assertTrue(chain.startswith(name + " ") or chain == name, chain)
                r = self.page("noise.bmp", chain, ["noise2.bmp"])
                self.assertTrue(r["ok"], r.get("message"))
                self.assertNotEqual(base64.b64decode(r["rgba"]), original, chain)

    def test_the_list_of_operations_is_not_cut_off_on_a_phone(self):
        d = self.driver
        measure = """
          const add = document.getElementById('add-operation');
          add.style.maxWidth = 'none';
          const natural = add.getBoundingClientRect().width;
          add.style.maxWidth = '';
          return [natural, add.parentElement.clientWidth,
                  [...add.options].map(o => o.textContent)];"""
        self.fresh_phone()
        natural, room, texts = d.execute_script(measure)
        self.assertLessEqual(natural, room)
        self.assertIn("blend-premultiplied", texts)
        # Where there is room, each operation is offered with its synopsis.
        self.fresh_page()
        natural, room, texts = d.execute_script(measure)
        table = d.execute_async_script("vistrel.operations().then(arguments[0])")
        self.assertEqual(texts, [op["synopsis"] for op in table])

    def test_the_console_has_no_errors(self):
        d = self.driver
        # A server of its own: a browser asks a site it has not seen for its icon again.
        server = browser.Server(self.folder)
        try:
            d.get_log("browser")  # what earlier tests left
            d.execute_cdp_cmd("Emulation.clearDeviceMetricsOverride", {})
            browser.wait_ready(d, server.url)
            d.find_element("id", "demo").click()
            self.wait_message(lambda m: "second picture" in m)
            self.assertTrue(self.run_and_wait().startswith("Done"))
            browser.wait_ready(d, server.url)
            errors = [e for e in d.get_log("browser") if e["level"] in ("SEVERE", "WARNING")]
            self.assertEqual(errors, [])
        finally:
            server.close()

    def test_zz_screenshot(self):
        """Last: the picture for the README."""
        if not ARGS.screenshot:
            self.skipTest("no --screenshot")
        self.fresh_page(1280, 1000)
        d = self.driver
        d.find_element("id", "demo").click()
        self.wait_message(lambda m: "second picture" in m)
        field = d.find_element("id", "chain-text")
        field.clear()
        field.send_keys("blend over Picture2.bmp 0.6 1 mirror horizontal dilate 1")
        d.find_element("id", "run").click()
        self.wait_message(lambda m: m.startswith("Done"))
        # The whole page, not only the window's part of it.
        width, height = d.execute_script("return [document.documentElement.scrollWidth, "
                                         "document.documentElement.scrollHeight]")
        # A window as tall as the page, so that the messages' line is at its own place at the
        # foot rather than over the page where the window ended.
        d.execute_cdp_cmd("Emulation.setDeviceMetricsOverride", {
            "width": width, "height": height, "deviceScaleFactor": 1, "mobile": False})
        try:
            shot = d.execute_cdp_cmd("Page.captureScreenshot", {
                "format": "png", "captureBeyondViewport": True,
                "clip": {"x": 0, "y": 0, "width": width, "height": height, "scale": 1}})
        finally:
            d.execute_cdp_cmd("Emulation.clearDeviceMetricsOverride", {})
        with open(ARGS.screenshot, "wb") as f:
            f.write(base64.b64decode(shot["data"]))


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    parser.add_argument("--site", required=True)
    parser.add_argument("--tool", required=True)
    parser.add_argument("--screenshot")
    ARGS, rest = parser.parse_known_args()
    ARGS.site = os.path.abspath(ARGS.site)
    ARGS.tool = os.path.abspath(ARGS.tool)
    if ARGS.screenshot:
        ARGS.screenshot = os.path.abspath(ARGS.screenshot)
    try:
        probe = browser.start_chromium()
        probe.quit()
    except browser.CannotStart as e:
        print("SKIPPED: the page's browser tests: %s" % e)
        return SKIP_EXIT
    result = unittest.main(argv=[sys.argv[0], "-v", *rest], exit=False).result
    return 0 if result.wasSuccessful() else 1


if __name__ == "__main__":
    sys.exit(main())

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
import os
import random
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
    """The tool's output (24-bit BMP) as RGBA, top row first, alpha 255."""
    with open(path, "rb") as f:
        data = f.read()
    offset, = struct.unpack_from("<I", data, 10)
    width, height, _, bits = struct.unpack_from("<iiHH", data, 18)
    assert bits == 24, "the tool wrote %d bits per pixel" % bits
    bottom_up = height > 0
    height = abs(height)
    stride = (width * 3 + 3) // 4 * 4
    out = bytearray(width * height * 4)
    for y in range(height):
        row = offset + (height - 1 - y if bottom_up else y) * stride
        for x in range(width):
            b, g, r = data[row + 3 * x:row + 3 * x + 3]
            out[(y * width + x) * 4:(y * width + x) * 4 + 4] = bytes((r, g, b, 255))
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


def write_grey_png(path, width, height):
    """A black PNG, tiny as a file however many pixels it has."""
    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(
            ">I", zlib.crc32(kind + body) & 0xFFFFFFFF)
    packer = zlib.compressobj(9)
    row = b"\0" * (width + 1)
    data = b"".join(packer.compress(row) for _ in range(height)) + packer.flush()
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" +
                chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 0, 0, 0, 0)) +
                chunk(b"IDAT", data) + chunk(b"IEND", b""))


def png_chunk(kind, body):
    return struct.pack(">I", len(body)) + kind + body + struct.pack(
        ">I", zlib.crc32(kind + body) & 0xFFFFFFFF)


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
        # 192 million pixels: more than the module's memory holds.
        write_grey_png(os.path.join(cls.folder, "huge.png"), 16000, 12000)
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
        self.driver.set_window_size(width, height)
        browser.wait_ready(self.driver, self.server.url)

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
        does, interlaced or not."""
        self.fresh_page()
        d = self.driver
        width, height, samples = self.sixteen
        rounded = bytearray()
        for i, v in enumerate(samples):
            rounded.append(255 if i % 4 == 3 else (v * 255 + 32767) // 65535)
        self.assertNotEqual(bytes(rounded), bytes(255 if i % 4 == 3 else v >> 8
                                                  for i, v in enumerate(samples)))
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
            self.assertTrue(tool[2] == bytes(rounded), "the tool: " +
                            first_difference(tool[2], bytes(rounded), width))
            self.assertTrue(got == tool[2], name + ": " + first_difference(got, tool[2], width))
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
        self.fresh_page(390, 844)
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
        shot = d.execute_cdp_cmd("Page.captureScreenshot", {
            "format": "png", "captureBeyondViewport": True,
            "clip": {"x": 0, "y": 0, "width": width, "height": height, "scale": 1}})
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

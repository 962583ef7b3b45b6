#!/usr/bin/env python3
"""Each operation in the browser's WebAssembly module against the native tool on the same
picture, one thread each, measured in the same run; and the module's size.

Both sides are timed the same way: the time of a step is (T(K steps) - T(1 step)) / (K - 1),
so that what surrounds the chain cancels out (in the browser the copies into and out of the
module and reading the chain; natively starting the vistrel tool, run with --threads 1, and
reading and writing the BMP file). K is chosen per operation so that the K steps take about
a third of a second. Each figure is the median of several runs.

Usage: web-bench.py --site build/wasm/site --tool build/default/cli/vistrel [--size 2048x1536]
"""
import argparse
import os
import random
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "web"))
import browser  # noqa: E402
from test_page import write_bmp  # noqa: E402

REPEATS = 5
TARGET_MS = 300

# Times window.vistrel.run on the picture for chains of 1 and of K steps, REPEATS times each,
# interleaved; returns the medians in milliseconds.
TIME_SCRIPT = r"""
const [chain, steps, repeats, done] = arguments;
(async () => {
  const decode = async (name) => {
    const blob = await (await fetch(name)).blob();
    const bitmap = await createImageBitmap(blob, {premultiplyAlpha: 'none', colorSpaceConversion: 'none'});
    const canvas = new OffscreenCanvas(bitmap.width, bitmap.height);
    const context = canvas.getContext('2d');
    context.drawImage(bitmap, 0, 0);
    return context.getImageData(0, 0, bitmap.width, bitmap.height);
  };
  window.benchPicture = window.benchPicture || await decode('picture.bmp');
  window.benchSecond = window.benchSecond || await decode('second.bmp');
  const p = window.benchPicture;
  const pictures = {'second.bmp': window.benchSecond};
  const time = async (count) => {
    const text = Array(count).fill(chain).join(' ');
    const start = performance.now();
    await window.vistrel.run(p.data, p.width, p.height, text, pictures);
    return performance.now() - start;
  };
  await time(1);  // warms up
  const one = [], many = [];
  for (let i = 0; i < repeats; ++i) {
    one.push(await time(1));
    many.push(await time(steps));
  }
  const median = (v) => v.sort((a, b) => a - b)[v.length >> 1];
  done({ok: true, one: median(one), many: median(many)});
})().catch((e) => done({ok: false, message: String(e && e.message || e)}));
"""


def native_run_ms(tool, folder, chain, count):
    start = time.perf_counter()
    subprocess.run([tool, "--threads", "1", "picture.bmp", "out.bmp", *(chain.split() * count)],
                   cwd=folder, check=True, capture_output=True)
    return (time.perf_counter() - start) * 1000


def native_step_ms(tool, folder, chain, steps):
    one, many = [], []
    for _ in range(REPEATS):
        one.append(native_run_ms(tool, folder, chain, 1))
        many.append(native_run_ms(tool, folder, chain, steps))
    return (statistics.median(many) - statistics.median(one)) / (steps - 1)


def browser_step_ms(driver, chain, steps):
    r = driver.execute_async_script(TIME_SCRIPT, chain, steps, REPEATS)
    if not r["ok"]:
        raise SystemExit("%s: %s" % (chain, r["message"]))
    return (r["many"] - r["one"]) / (steps - 1)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--site", required=True)
    parser.add_argument("--tool", required=True)
    parser.add_argument("--size", default="2048x1536")
    args = parser.parse_args()
    width, height = (int(v) for v in args.size.split("x"))
    folder = tempfile.mkdtemp(prefix="vistrel-web-bench-")
    try:
        shutil.copytree(args.site, folder, dirs_exist_ok=True)
        rng = random.Random(1)
        for name in ("picture.bmp", "second.bmp"):
            write_bmp(os.path.join(folder, name), width, height, rng.randbytes(width * height * 3))
        server = browser.Server(folder)
        driver = browser.start_chromium()
        try:
            browser.wait_ready(driver, server.url)
            table = driver.execute_async_script("vistrel.operations().then(arguments[0])")
            target = driver.execute_script(
                "return document.getElementById('about-module').textContent")
            tool = os.path.abspath(args.tool)
            print("picture: %d x %d, one thread each; %s" % (width, height, target))
            print("| operation (its example) | browser, ms | native, ms | browser / native |")
            print("|---|---:|---:|---:|")
            for op in table:
                # The example's second picture is the bench's own.
                words = op["example"].split()
                words = ["second.bmp" if w.endswith(".png") else w for w in words]
                chain = " ".join(words)
                # A first guess of the step's time in the browser chooses K.
                guess = max(browser_step_ms(driver, chain, 3), 0.05)
                steps = int(min(max(TARGET_MS / guess, 5), 2000))
                b = browser_step_ms(driver, chain, steps)
                n = native_step_ms(tool, folder, chain, steps)
                ratio = "%.1f" % (b / n) if n > 0 and b > 0 else "(too fast to tell)"
                print("| `%s` | %.3f | %.3f | %s |" % (chain, b, n, ratio), flush=True)
        finally:
            driver.quit()
            server.close()
        wasm = os.path.getsize(os.path.join(args.site, "vistrel-module.wasm"))
        loader = os.path.getsize(os.path.join(args.site, "vistrel-module.js"))
        print("module: %d KB of WebAssembly and a %d KB loader (page files besides)" %
              (round(wasm / 1024), round(loader / 1024)))
    finally:
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    main()

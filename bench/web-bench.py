#!/usr/bin/env python3
"""Each operation in the browser's WebAssembly module against the native build on the same
picture, one thread each, measured in the same run; and the module's size.

Both sides time the same code (web/StepTimer.h): each operation as a released call on a
fresh copy of the picture, the median of as many runs as fit in 0.3 s. In the browser it runs
in the page's worker, with the page cross-origin isolated so that its clock has microseconds;
natively in vistrel-web-peer, built from the same source.

Each row names the vector target of either side and gives a verdict on the ratio: within
--limit (4 unless given) times the native time, or beyond it.

Usage: web-bench.py --site build/wasm/site --peer build/default/web/vistrel-web-peer
                    [--size 2048x1536] [--limit 4]
"""
import argparse
import os
import random
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "web"))
import browser  # noqa: E402
from test_page import write_bmp  # noqa: E402

TIME_SCRIPT = r"""
const [chain, done] = arguments;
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
  const ms = await window.vistrel.timeSteps(p.data, p.width, p.height, chain,
                                            {'second.bmp': window.benchSecond});
  done({ok: true, ms: ms[0], isolated: self.crossOriginIsolated});
})().catch((e) => done({ok: false, message: String(e && e.message || e)}));
"""


def browser_step_ms(driver, chain):
    r = driver.execute_async_script(TIME_SCRIPT, chain)
    if not r["ok"]:
        raise SystemExit("%s: %s" % (chain, r["message"]))
    if not r["isolated"]:
        print("(the page is not cross-origin isolated: its clock is coarse)", file=sys.stderr)
    return r["ms"]


def native_step_ms(peer, folder, chain):
    done = subprocess.run([peer, "picture.bmp", *chain.split()], cwd=folder, check=True,
                          capture_output=True, text=True)
    return float(done.stdout.split()[0])


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--site", required=True)
    parser.add_argument("--peer", required=True, help="vistrel-web-peer, the native timer")
    parser.add_argument("--size", default="2048x1536")
    parser.add_argument("--limit", type=float, default=4,
                        help="the ratio of browser to native time a step may reach")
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
            about = driver.execute_script(
                "return document.getElementById('about-module').textContent")
            peer = os.path.abspath(args.peer)
            browser_target = driver.execute_async_script(
                "vistrel.vectorTargets().then((t) => arguments[0](t[0]))")
            native_target = subprocess.run([peer, "--vector-target"], check=True,
                                           capture_output=True, text=True).stdout.strip()
            print("picture: %d x %d, one thread each, each step a released call on a fresh copy; %s"
                  % (width, height, about))
            print("| operation (its example) | targets, browser / native | browser, ms | "
                  "native, ms | browser / native | verdict |")
            print("|---|---|---:|---:|---:|---|")
            beyond = 0
            for op in table:
                # The example's second picture is the bench's own.
                words = op["example"].split()
                words = ["second.bmp" if w.endswith(".png") else w for w in words]
                chain = " ".join(words)
                b = browser_step_ms(driver, chain)
                n = native_step_ms(peer, folder, chain)
                if n > 0 and b > 0:
                    ratio = "%.1f" % (b / n)
                    within = b / n <= args.limit
                    verdict = ("within %gx" if within else "BEYOND %gx") % args.limit
                    beyond += not within
                else:
                    ratio, verdict = "(too fast to tell)", "-"
                print("| `%s` | %s / %s | %.3f | %.3f | %s | %s |" % (
                    chain, browser_target, native_target, b, n, ratio, verdict), flush=True)
            print("%d of %d operations beyond %gx the native time" % (beyond, len(table), args.limit))
        finally:
            driver.quit()
            server.close()
        wasm = os.path.getsize(os.path.join(args.site, "vistrel-wasm", "vistrel.wasm"))
        loader = os.path.getsize(os.path.join(args.site, "vistrel-wasm", "vistrel.js"))
        print("module: %d KB of WebAssembly and a %d KB loader (page files besides)" %
              (round(wasm / 1024), round(loader / 1024)))
    finally:
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    main()

#!/usr/bin/env python3
"""The browser's memory for one large picture on the page: opened through the page's own file
control, then a chain run on it by the Run button, in headless Chromium.

Memory is the proportional set size (PSS, shared pages divided among their sharers) of every
process of the browser, summed and sampled every 20 ms; the peak of each phase is printed, with
the longest time the page's thread did not answer (a tab that freezes) and the page's own
times. With --peer-site, another build of the page does the same in the same run, for a ratio.

Usage: web-memory.py --site build/wasm/site [--size 12000x12000] [--chain not]
                     [--peer-site OTHER_SITE]
"""
import argparse
import os
import shutil
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "web"))
import browser  # noqa: E402
from test_page import write_grey_png  # noqa: E402

# The longest gap between the page's own timer ticks: how long its thread was busy.
WATCH_SCRIPT = """
window.longestGap = 0;
let last = performance.now();
setInterval(() => {
  const now = performance.now();
  window.longestGap = Math.max(window.longestGap, now - last);
  last = now;
}, 10);
"""


def descendants(root):
    children = {}
    for name in os.listdir("/proc"):
        if not name.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % name) as f:
                parent = int(f.read().rsplit(")", 1)[1].split()[1])
        except (OSError, IndexError, ValueError):
            continue
        children.setdefault(parent, []).append(int(name))
    found, todo = [], [root]
    while todo:
        pid = todo.pop()
        for child in children.get(pid, []):
            found.append(child)
            todo.append(child)
    return found


def pss_bytes(pid):
    try:
        with open("/proc/%d/smaps_rollup" % pid) as f:
            for line in f:
                if line.startswith("Pss:"):
                    return int(line.split()[1]) * 1024
    except OSError:
        pass
    return 0


class Sampler:
    """Sums the PSS of the browser's processes every 20 ms; peak() gives the largest sum since
    the last call."""

    def __init__(self, root):
        self.root, self.top, self.stopped = root, 0, False
        self.lock = threading.Lock()
        self.thread = threading.Thread(target=self.loop, daemon=True)
        self.thread.start()

    def loop(self):
        while not self.stopped:
            total = sum(pss_bytes(p) for p in descendants(self.root))
            with self.lock:
                self.top = max(self.top, total)
            time.sleep(0.02)

    def peak(self):
        time.sleep(0.1)
        with self.lock:
            top, self.top = self.top, 0
        return top

    def stop(self):
        self.stopped = True
        self.thread.join()


def message(driver):
    return driver.execute_script("return document.getElementById('message').textContent")


def wait_for(driver, predicate, timeout=600):
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        text = message(driver)
        if predicate(text):
            return text
        time.sleep(0.05)
    raise SystemExit("the page did not finish: %r" % message(driver))


def measure(site, picture, chain):
    folder = tempfile.mkdtemp(prefix="vistrel-web-memory-")
    try:
        shutil.copytree(site, folder, dirs_exist_ok=True)
        shutil.copy(picture, os.path.join(folder, "picture.png"))
        server = browser.Server(folder)
        driver = browser.start_chromium()
        sampler = Sampler(driver.service.process.pid)
        try:
            driver.execute_cdp_cmd("Page.addScriptToEvaluateOnNewDocument",
                                   {"source": WATCH_SCRIPT})
            browser.wait_ready(driver, server.url)
            rows = [("page loaded", sampler.peak(), None, "")]
            driver.execute_script("window.longestGap = 0")
            driver.find_element("id", "open").send_keys(os.path.join(folder, "picture.png"))
            said = wait_for(driver, lambda m: m.startswith("Opened") or "error" in m.lower() or
                            "too large" in m)
            rows.append(("picture opened", sampler.peak(),
                         driver.execute_script("return window.longestGap"), said))
            field = driver.find_element("id", "chain-text")
            field.clear()
            field.send_keys(chain)
            driver.execute_script("window.longestGap = 0")
            driver.find_element("id", "run").click()
            said = wait_for(driver, lambda m: m.startswith("Done") or m.startswith("The ") or
                            "error" in m.lower())
            rows.append(("chain run", sampler.peak(),
                         driver.execute_script("return window.longestGap"), said))
            time.sleep(1)
            rows.append(("afterwards", sampler.peak(), None, ""))
            return rows
        finally:
            sampler.stop()
            driver.quit()
            server.close()
    finally:
        shutil.rmtree(folder, ignore_errors=True)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--site", required=True)
    parser.add_argument("--peer-site")
    parser.add_argument("--size", default="12000x12000")
    parser.add_argument("--chain", default="not")
    args = parser.parse_args()
    width, height = map(int, args.size.split("x"))
    scratch = tempfile.mkdtemp(prefix="vistrel-web-memory-picture-")
    try:
        picture = os.path.join(scratch, "picture.png")
        # Black on the left, white on the right: tiny as a file, every pixel decoded.
        write_grey_png(picture, width, height, b"\0" * (width // 2) + b"\xff" * (width - width // 2))
        print("%d x %d pixels (%.0f million), chain %r; PSS of all the browser's processes"
              % (width, height, width * height / 1e6, args.chain))
        peaks = {}
        for label, site in (("page", args.site), ("peer", args.peer_site)):
            if not site:
                continue
            print("%s: %s" % (label, site))
            try:
                rows = measure(site, picture, args.chain)
            except browser.CannotStart as e:
                raise SystemExit("headless Chromium cannot start here: %s" % e)
            for phase, peak, gap, said in rows:
                busy = "" if gap is None else ", thread busy up to %.0f ms" % gap
                print("  %-15s peak %6.2f GB%s  %s" % (phase, peak / 2 ** 30, busy, said))
            peaks[label] = max(peak for _, peak, _, _ in rows)
        if len(peaks) == 2:
            print("peak of the page / peak of the peer: %.2f" % (peaks["page"] / peaks["peer"]))
    finally:
        shutil.rmtree(scratch, ignore_errors=True)


if __name__ == "__main__":
    main()

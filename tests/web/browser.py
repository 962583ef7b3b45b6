"""Headless Chromium against the page served from a folder on 127.0.0.1, for the page's
tests and its benchmark."""
import functools
import http.server
import os
import shutil
import tempfile
import threading

CHROMIUM = "/usr/bin/chromium"
CHROMEDRIVER = "/usr/bin/chromedriver"


class CannotStart(Exception):
    """The browser (or Selenium) is not there or does not start: the caller skips."""


class _Quiet(http.server.SimpleHTTPRequestHandler):
    extensions_map = {**http.server.SimpleHTTPRequestHandler.extensions_map,
                      ".wasm": "application/wasm", ".js": "text/javascript"}
    isolated = True

    def end_headers(self):
        # Cross-origin isolation: the page's clock then runs at microseconds, not at the
        # tenth of a millisecond it is rounded to otherwise.
        if self.isolated:
            self.send_header("Cross-Origin-Opener-Policy", "same-origin")
            self.send_header("Cross-Origin-Embedder-Policy", "require-corp")
        super().end_headers()

    def log_message(self, *args):
        pass


class _Plain(_Quiet):
    isolated = False


class Server:
    """Serves Folder on a free port of 127.0.0.1 until close(); isolated=False leaves out the
    headers of cross-origin isolation, as a plain web server does."""

    def __init__(self, folder, isolated=True):
        handler = functools.partial(_Quiet if isolated else _Plain, directory=folder)
        self.httpd = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
        self.url = "http://127.0.0.1:%d/" % self.httpd.server_address[1]
        self.thread = threading.Thread(target=self.httpd.serve_forever, daemon=True)
        self.thread.start()

    def close(self):
        self.httpd.shutdown()
        self.httpd.server_close()


def start_chromium(width=1280, height=1000):
    """A headless Chromium with a profile of its own; raises CannotStart with the reason."""
    try:
        from selenium import webdriver
        from selenium.webdriver.chrome.service import Service
    except ImportError as e:
        raise CannotStart("python3-selenium is not installed (%s)" % e)
    for path in (CHROMIUM, CHROMEDRIVER):
        if not os.path.exists(path):
            raise CannotStart("%s is missing" % path)
    profile = tempfile.mkdtemp(prefix="vistrel-chromium-")
    options = webdriver.ChromeOptions()
    options.binary_location = CHROMIUM
    for flag in ("--headless", "--disable-gpu", "--no-first-run",
                 "--disable-background-networking", "--disable-component-update",
                 "--disable-sync", "--user-data-dir=" + profile,
                 "--window-size=%d,%d" % (width, height)):
        options.add_argument(flag)
    # The console's messages, for the tests that the page logs no error.
    options.set_capability("goog:loggingPrefs", {"browser": "ALL"})
    # Chromium refuses to start its sandbox as root; only then is it left out.
    if os.geteuid() == 0:
        options.add_argument("--no-sandbox")
    try:
        driver = webdriver.Chrome(service=Service(CHROMEDRIVER), options=options)
    except Exception as e:  # Selenium raises several kinds, all meaning "no browser here"
        shutil.rmtree(profile, ignore_errors=True)
        raise CannotStart("headless Chromium did not start: %s" % str(e).strip().splitlines()[0])
    driver.set_script_timeout(120)
    original_quit = driver.quit

    def quit_and_clean():
        try:
            original_quit()
        finally:
            shutil.rmtree(profile, ignore_errors=True)

    driver.quit = quit_and_clean
    return driver


# Decodes a served picture file in the page as the page itself does, runs a chain through
# window.vistrel.run and hands back the RGBA bytes in base64 (or the message).
RUN_SCRIPT = r"""
const [file, chain, seconds, done] = arguments;
(async () => {
  await window.vistrel.ready;
  const decode = async (name) => {
    const blob = await (await fetch(name)).blob();
    const bitmap = await createImageBitmap(blob, {premultiplyAlpha: 'none', colorSpaceConversion: 'none'});
    const canvas = new OffscreenCanvas(bitmap.width, bitmap.height);
    const context = canvas.getContext('2d');
    context.drawImage(bitmap, 0, 0);
    return context.getImageData(0, 0, bitmap.width, bitmap.height);
  };
  const picture = await decode(file);
  const pictures = {};
  for (const name of seconds) pictures[name] = await decode(name);
  const out = await window.vistrel.run(picture.data, picture.width, picture.height, chain, pictures);
  let text = '';
  for (let i = 0; i < out.length; i += 0x8000) text += String.fromCharCode(...out.subarray(i, i + 0x8000));
  done({ok: true, width: picture.width, height: picture.height, rgba: btoa(text),
        steps: window.vistrel.lastSteps});
})().catch((e) => done({ok: false, message: String(e && e.message || e)}));
"""


def wait_ready(driver, url, timeout=60):
    from selenium.webdriver.support.ui import WebDriverWait
    driver.get(url)
    WebDriverWait(driver, timeout).until(
        lambda d: d.execute_script("return document.body.dataset.ready === 'true' || "
                                   "document.getElementById('message').textContent"))
    if driver.execute_script("return document.body.dataset.ready") != "true":
        raise AssertionError("the page did not start: " +
                             driver.execute_script("return document.getElementById('message').textContent"))

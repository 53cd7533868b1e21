#!/usr/bin/python3
"""The web page in a real browser, against the native programs on the same files.

    tests/web/web_test.py [--browser chromium|webkit] [unittest options]

Environment: SKY_SITE, the site `make web` built (default build-web/site); SKY_NATIVE,
the native build with export/skydump, import/skyload and tools/mkxy (default build, as
`make build` makes it); SKY_WEB_SCREENSHOT, a PNG file to write the picture of the view
before and after an import into (for docs/GUIDE.md), none by default.

The page is served from a temporary copy of the site on 127.0.0.1 and driven through
the ids docs/WEB.md documents: choose a file, wait for #status, read #messages, take the
download. Every run is compared with the native program's run on the same files in the
same folder: the lines of standard output and of standard error (the page marks each
line with its stream), the outcome (done for status 0, refused for any other), and
the file written, byte for byte. The "Compiled" line differs between two builds and is
left out of the comparison.

Chromium runs headless through Debian's chromedriver; WebKit (Safari's engine) through
Debian's WebKitWebDriver, under xvfb-run when there is no display. A browser or driver
that is missing skips the tests with the reason.
"""

import argparse
import base64
import collections
import http.server
import os
import re
import shutil
import subprocess
import sys
import tempfile
import threading
import time
import unittest

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
SITE = os.path.abspath(os.environ.get("SKY_SITE", os.path.join(ROOT, "build-web", "site")))
NATIVE = os.path.abspath(os.environ.get("SKY_NATIVE", os.path.join(ROOT, "build")))
SKYDUMP = os.path.join(NATIVE, "export", "skydump")
SKYLOAD = os.path.join(NATIVE, "import", "skyload")
MKXY = os.path.join(NATIVE, "tools", "mkxy")
EXTRA_IDAT = os.path.join(ROOT, "bench", "extra_idat.py")
BROWSER = "chromium"
# Longest wait for a run, and for the page to load.
TIMEOUT = 120

try:
    from PIL import Image
except ImportError:  # the cases that edit maps skip
    Image = None
try:
    from selenium import webdriver
    from selenium.webdriver.common.by import By
except ImportError:
    webdriver = None


def missing():
    """Why the tests cannot run here, or None."""
    if webdriver is None:
        return "selenium is missing (apt-get install python3-selenium; run with /usr/bin/python3)"
    if Image is None:
        return "Pillow is missing (apt-get install python3-pil)"
    for path, package in ((SKYDUMP, "make build"), (SKYLOAD, "make build"), (MKXY, "make build"),
                          (os.path.join(SITE, "index.html"), "make web")):
        if not os.path.exists(path):
            return f"{path} is missing ({package} makes it)"
    if BROWSER == "chromium":
        for program, package in (("chromium", "chromium"), ("chromedriver", "chromium-driver")):
            if shutil.which(program) is None:
                return f"{program} is missing (apt-get install {package})"
    else:
        if shutil.which("WebKitWebDriver") is None:
            return "WebKitWebDriver is missing (apt-get install webkit2gtk-driver)"
        if not os.environ.get("DISPLAY") and not os.environ.get("WAYLAND_DISPLAY"):
            return "WebKit needs a display: run under xvfb-run (apt-get install xvfb xauth)"
    return None


# ---- Serving the site, and another origin that must never hear from it.

class Quiet(http.server.SimpleHTTPRequestHandler):
    def log_message(self, *args):
        pass


class Server:
    """A static server of DIRECTORY on 127.0.0.1, on a port of its own, in a thread."""

    def __init__(self, directory, handler=Quiet):
        def make(*args, **kwargs):
            return handler(*args, directory=directory, **kwargs)
        self.httpd = http.server.ThreadingHTTPServer(("127.0.0.1", 0), make)
        self.thread = threading.Thread(target=self.httpd.serve_forever, daemon=True)
        self.thread.start()
        self.url = f"http://127.0.0.1:{self.httpd.server_address[1]}/"

    def stop(self):
        self.httpd.shutdown()
        self.httpd.server_close()
        self.thread.join()


class SiteServer:
    """The site's server, a process of its own, as a player's is: stopping it ends every
    connection the browser holds to it too."""

    def __init__(self, directory):
        self.process = subprocess.Popen(
            [sys.executable, "-u", "-m", "http.server", "--bind", "127.0.0.1", "--directory",
             directory, "0"], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        # "Serving HTTP on 127.0.0.1 port N (http://127.0.0.1:N/) ..."
        first = self.process.stdout.readline().split()
        self.url = f"http://127.0.0.1:{first[first.index('port') + 1]}/"

    def stop(self):
        self.process.kill()
        self.process.wait()
        self.process.stdout.close()


class Listener(Quiet):
    """The other origin: notes every request that reaches it."""
    heard = []

    def do_GET(self):
        Listener.heard.append(self.path)
        self.send_response(204)
        self.end_headers()

    do_POST = do_GET


# ---- The native programs and the files.

def native(args, folder):
    """Runs a native program in FOLDER as a player runs it from the PATH, by its name
    alone (the page's runs are named so): (status, stdout lines, stderr lines)."""
    done = subprocess.run([os.path.basename(args[0]), *args[1:]], executable=args[0], cwd=folder,
                          capture_output=True, timeout=TIMEOUT)
    return done.returncode, lines(done.stdout), lines(done.stderr)


def lines(data):
    return [line for line in data.decode("utf-8", "replace").split("\n")[:-1]
            if not line.startswith("Compiled ")]


def read(path):
    with open(path, "rb") as file:
        return file.read()


class Files:
    """The test's folder: the universes, the maps, and a fresh folder per native run."""

    def __init__(self):
        self.top = tempfile.mkdtemp(prefix="skytest-web-")
        self.count = 0

    def path(self, name):
        return os.path.join(self.top, name)

    def folder(self):
        """A new empty folder for one run."""
        self.count += 1
        path = self.path(f"run{self.count}")
        os.mkdir(path)
        return path

    def universe(self, name, *options):
        path = self.path(name)
        subprocess.run([MKXY, *options, path], check=True, capture_output=True)
        return path

    def write(self, name, data):
        path = self.path(name)
        with open(path, "wb") as file:
            file.write(data)
        return path

    def exported(self, xy, name):
        """The native export of XY into NAME (its format told by the name)."""
        folder = self.folder()
        shutil.copy(xy, folder)
        status, _, err = native([SKYDUMP, os.path.basename(xy), name], folder)
        assert status == 0, err
        return os.path.join(folder, name)

    def remove(self):
        shutil.rmtree(self.top)


# ---- The browser.

def start_browser(downloads, profile):
    if BROWSER == "chromium":
        options = webdriver.ChromeOptions()
        options.binary_location = shutil.which("chromium")
        for argument in ("--headless=new", "--disable-gpu", "--disable-quic", "--no-first-run",
                         "--disable-background-networking", "--disable-component-update",
                         "--disable-sync", f"--user-data-dir={profile}", "--window-size=1000,1400"):
            options.add_argument(argument)
        if os.geteuid() == 0:
            options.add_argument("--no-sandbox")  # Chromium's sandbox refuses root
        options.add_experimental_option("prefs", {
            "download.default_directory": downloads,
            "download.prompt_for_download": False,
        })
        from selenium.webdriver.chrome.service import Service
        return webdriver.Chrome(options=options,
                                service=Service(executable_path=shutil.which("chromedriver")))
    from selenium.webdriver.webkitgtk.options import Options
    options = Options()
    # Debian's WebKitWebDriver drives its MiniBrowser, which it finds itself.
    options.add_argument("--automation")
    return webdriver.WebKitGTK(executable_path=shutil.which("WebKitWebDriver"), options=options)


class Page:
    """The page in the browser, driven through its documented ids."""

    def __init__(self, driver):
        self.driver = driver

    def open(self, url):
        self.driver.get(url)
        self.wait_for(lambda: self.status() == "ready", "the page to load")

    def element(self, selector):
        return self.driver.find_element(By.CSS_SELECTOR, selector)

    def status(self):
        return self.element("#status").text

    def wait_for(self, condition, what):
        deadline = time.monotonic() + TIMEOUT
        while not condition():
            if time.monotonic() > deadline:
                raise AssertionError(f"gave up waiting for {what}; status {self.status()!r}, "
                                     f"messages {self.messages()}")
            time.sleep(0.05)

    def run(self, selector, path):
        """Chooses PATH in the input SELECTOR; waits for the run to end; its status."""
        # The status of the run before may still read done: it is cleared first. So is
        # the input, which tells no change when the file chosen is the one it holds.
        chooser = self.element(selector)
        self.driver.execute_script(
            "document.querySelector('#status').textContent = 'chosen'; arguments[0].value = ''",
            chooser)
        chooser.send_keys(path)
        self.wait_for(lambda: self.status() in ("done", "refused"), f"the run on {path}")
        return self.status()

    def choose_format(self, value):
        self.driver.execute_script("document.querySelector('#status').textContent = 'chosen'")
        self.driver.execute_script(
            "const s = document.querySelector('#map-format'); s.value = arguments[0];"
            "s.dispatchEvent(new Event('change'));", value)
        self.wait_for(lambda: self.status() in ("done", "refused"), f"the export as {value}")
        return self.status()

    def messages(self):
        """(stdout lines, stderr lines, the page's own notes), the undo line as printed."""
        found = self.driver.execute_script("""
            return [...document.querySelectorAll('#messages > *')].map(e =>
                [e.className, e.dataset.printed || e.textContent]);""")
        pick = lambda kind: [text for cls, text in found
                             if cls.split()[0] == kind and not text.startswith("Compiled ")]
        return pick("out"), pick("err"), pick("note")

    def shown(self, kind):
        """The text the page shows in place of a line of KIND (undo)."""
        return self.driver.execute_script(
            f"return [...document.querySelectorAll('#messages > .{kind}')].map(e => e.textContent)")

    def download(self, link):
        """(name, bytes) of the download a#LINK offers, or None when it offers none."""
        got = self.driver.execute_async_script("""
            const done = arguments[arguments.length - 1];
            const a = document.querySelector(arguments[0]);
            if (!a || !a.getAttribute('href')) { done(null); return; }
            fetch(a.href).then(r => r.blob()).then(blob => {
                const reader = new FileReader();
                reader.onload = () => done([a.download, reader.result.split(',')[1]]);
                reader.readAsDataURL(blob);
            }, error => done(['failed', String(error)]));""", "#" + link)
        if got is None:
            return None
        return got[0], base64.b64decode(got[1])


# ---- The tests.

files = None
site = None
server = None
other = None
driver = None
page = None
downloads = None
profile = None


def skip_all(reason):
    """Skips every test, saying why where the log shows it; in CI, which installs every
    browser, fails instead."""
    if os.environ.get("CI"):
        raise RuntimeError(f"the web page's tests in {BROWSER} cannot run: {reason}")
    print(f"skipped, all the web page's tests in {BROWSER}: {reason}", flush=True)
    raise unittest.SkipTest(reason)


def setUpModule():
    global files, site, server, other, driver, page, downloads, profile
    reason = missing()
    if reason:
        skip_all(reason)
    files = Files()
    # A copy of the site, so that the server can be stopped and the files shown missing.
    site = files.path("site")
    shutil.copytree(SITE, site)
    downloads = files.path("downloads")
    os.mkdir(downloads)
    profile = files.path("profile")
    server = SiteServer(site)
    other = Server(files.top, Listener)
    try:
        driver = start_browser(downloads, profile)
    except Exception as error:
        server.stop()
        other.stop()
        files.remove()
        skip_all(f"{BROWSER} did not start: {error}")
    driver.set_script_timeout(TIMEOUT)
    page = Page(driver)
    page.open(server.url)


def tearDownModule():
    if driver is not None:
        driver.quit()
    for running in (server, other):
        if running is not None:
            try:
                running.stop()
            except OSError:
                pass
    if files is not None:
        files.remove()


class Universes:
    """The demo universe (40 planets) and a realistic one (1000 planets, 2400 x 2400)."""

    @classmethod
    def setUpClass(cls):
        cls.demo = files.universe("demo.xy", "--seed", "7", "--planets", "40")
        cls.realistic = files.universe("realistic.xy", "--seed", "1", "--planets", "1000",
                                       "--width", "2400", "--y", "1000-3399")


def edited(source, name, edit, mode="1"):
    """SOURCE's map opened with Pillow, changed by EDIT(image), saved as NAME (the format
    told by its name), as a player's editor would."""
    image = Image.open(source).convert(mode)
    edit(image)
    path = files.path(name)
    if name.endswith(".pbm"):
        image.save(path, format="PPM")  # mode 1: a raw PBM, P4
    else:
        image.save(path)
    return path


def move_first_planet(image):
    """The first black pixel one row down, as a player drags a planet."""
    width, height = image.size
    pixels = image.load()
    for y in range(height - 1):
        for x in range(width):
            if pixels[x, y] == 0 and pixels[x, y + 1] != 0:
                pixels[x, y] = 255
                pixels[x, y + 1] = 0
                return
    raise AssertionError("no planet to move")


def as_argument(name):
    """NAME as the page passes it to a program, and a careful user types it: './' before
    a name that starts with '-', so that it is no option."""
    return "./" + name if name.startswith("-") else name


class Native(collections.namedtuple("Native", "status out err folder")):
    """The native program's run: its status, its lines, the folder it ran in."""


def export_as_native(test, xy, fmt=None):
    """Chooses XY in the page, exporting it as FMT (the format selected when None), and
    runs skydump on a copy under the same names: the same outcome, lines and map."""
    selected = page.element("#map-format").get_attribute("value")
    fmt = fmt or selected
    name = os.path.splitext(os.path.basename(xy))[0] + "." + fmt
    folder = files.folder()
    shutil.copy(xy, folder)
    status, out, err = native([SKYDUMP, as_argument(os.path.basename(xy)), as_argument(name)], folder)
    outcome = page.run("#xy-file", xy)
    if fmt != selected:
        outcome = page.choose_format(fmt)
    test.assertEqual(outcome, "done" if status == 0 else "refused")
    test.assertEqual(page.messages(), (out, err, []))
    test.assertEqual(page.download("download-map"),
                     (name, read(os.path.join(folder, name))) if status == 0 else None)
    return Native(status, out, err, folder)


def import_as_native(test, xy, map_path):
    """Imports MAP_PATH through the page, into the universe file chosen there, XY, and runs
    skyload on copies of both under the same names: the same outcome, lines and universe
    file."""
    folder = files.folder()
    shutil.copy(xy, folder)
    shutil.copy(map_path, folder)
    name = os.path.basename(xy)
    status, out, err = native([SKYLOAD, as_argument(name), as_argument(os.path.basename(map_path))],
                              folder)
    test.assertEqual(page.run("#map-file", map_path), "done" if status == 0 else "refused")
    test.assertEqual(page.messages(), (out, err, []))
    test.assertEqual(page.download("download-xy"),
                     (name, read(os.path.join(folder, name))) if status == 0 else None)
    return Native(status, out, err, folder)


class Cycle(Universes, unittest.TestCase):
    def check_import(self, xy, map_path, expect_undo_line=False):
        """Imports MAP_PATH into XY through the page and into a copy natively: the same
        lines, outcome and universe file."""
        self.assertEqual(page.run("#xy-file", xy), "done")
        out = import_as_native(self, xy, map_path).out
        undo = [line for line in out if line.startswith("To undo this import: ")]
        self.assertEqual(bool(undo), expect_undo_line, out)
        # The page never shows the command that undoes an import: its own way back does.
        self.assertEqual(len(page.shown("undo")), len(undo))
        for text in page.shown("undo"):
            self.assertNotIn("--undo", text)
        return out

    def test_export_in_each_format(self):
        for xy in (self.demo, self.realistic):
            for fmt in ("png", "bmp", "pbm"):
                with self.subTest(universe=os.path.basename(xy), format=fmt):
                    self.assertEqual(export_as_native(self, xy, fmt).status, 0)
        page.choose_format("png")

    def test_names_as_the_player_has_them(self):
        """A name with spaces and brackets, and one that starts with '-' (which the page,
        as a careful user, passes as ./-NAME): the same lines and files as the command
        line given the same names."""
        for name in ("my universe (2).xy", "-dashed.xy"):
            with self.subTest(name=name):
                xy = files.path(name)
                shutil.copy(self.demo, xy)
                stem = os.path.splitext(name)[0]
                exported = export_as_native(self, xy, "png")
                self.assertEqual(exported.status, 0, exported.err)
                source = files.exported(self.demo, f"names-{len(stem)}.png")
                map_path = edited(source, f"{stem} edited.png", move_first_planet)
                imported = import_as_native(self, xy, map_path)
                self.assertEqual(imported.status, 0, imported.err)

    def test_import_of_each_format(self):
        for xy in (self.demo, self.realistic):
            stem = os.path.splitext(os.path.basename(xy))[0]
            for fmt in ("png", "bmp", "pbm"):
                with self.subTest(universe=os.path.basename(xy), format=fmt):
                    source = files.exported(xy, f"{stem}-source.{fmt}")
                    map_path = edited(source, f"{stem}-edited.{fmt}", move_first_planet)
                    out = self.check_import(xy, map_path)
                    self.assertIn(f"{1000 if xy == self.realistic else 40} of", " ".join(out))

    def test_the_three_bad_edits(self):
        xy = self.demo
        source = files.exported(xy, "demo-bad.png")

        def soft_brush(image):
            # A planet drawn as a blob: black in its middle, grey around it, lighter grey
            # at its rim, in an 8-bit grey PNG.
            pixels = image.load()
            for dy in range(-3, 4):
                for dx in range(-3, 4):
                    distance = dx * dx + dy * dy
                    if distance <= 9:
                        pixels[400 + dx, 400 + dy] = 0 if distance <= 1 else 90 if distance <= 4 else 200

        def erase_planet(image):
            pixels = image.load()
            width, height = image.size
            first = next((x, y) for y in range(height) for x in range(width) if pixels[x, y] == 0)
            pixels[first] = 255

        def all_black(image):
            image.paste(0, (0, 0, *image.size))

        for name, edit, mode in (("soft-brush.png", soft_brush, "L"), ("erased.pbm", erase_planet, "1"),
                                 ("all-black.pbm", all_black, "1")):
            with self.subTest(edit=name):
                self.check_import(xy, edited(source, name, edit, mode), expect_undo_line=True)

    def test_the_way_back_after_an_import(self):
        source = files.exported(self.demo, "demo-back.png")
        map_path = edited(source, "demo-back-edited.png", move_first_planet)
        page.run("#xy-file", self.demo)
        self.assertEqual(page.run("#map-file", map_path), "done")
        self.assertIsNotNone(page.download("download-xy"))
        page.element("#back").click()
        self.assertIsNone(page.download("download-xy"))
        self.assertEqual(page.messages()[2],
                         ["The import is undone: nothing was written to your universe file."])
        # The export's map is still there to edit again.
        self.assertEqual(page.download("download-map")[0], "demo.png")

    def test_moved_planets_are_shown_before_and_after(self):
        """Each planet that moved, from where to where; the view's picture for the guide."""
        source = files.exported(self.realistic, "realistic-view.png")
        moves = []

        def drag_some_planets(image):
            # Eight planets from the middle of the map, each 60 rows down, to a free pixel,
            # no two in one column.
            pixels = image.load()
            width, height = image.size
            columns = set()
            for y in range(height // 3, height - 60):
                for x in range(width):
                    if len(moves) < 8 and pixels[x, y] == 0 and pixels[x, y + 60] != 0 and x not in columns:
                        columns.add(x)
                        moves.append(((x, y), (x, y + 60)))
            for (x, y), (_, to) in moves:
                pixels[x, y] = 255
                pixels[x, to] = 0

        map_path = edited(source, "realistic-view-edited.png", drag_some_planets)
        page.run("#xy-file", self.realistic)
        self.assertEqual(page.run("#map-file", map_path), "done")
        # The view follows the result.
        page.wait_for(lambda: page.element("#view-section").get_attribute("data-shows") == "moves",
                      "the view of the moves")
        shown = driver.execute_script(
            "return [...document.querySelectorAll('#moved > li')].map(e => e.textContent)")
        pattern = re.compile(r"^Planet \d+: from column (\d+), row (\d+) to column (\d+), row (\d+)$")
        found = []
        for line in shown:
            match = pattern.match(line)
            self.assertIsNotNone(match, line)
            x0, y0, x1, y1 = map(int, match.groups())
            found.append(((x0, y0), (x1, y1)))
        self.assertEqual(sorted(found), sorted(moves))
        legend = page.element("#legend").text
        self.assertTrue(legend.startswith("8 of 1000 planets moved"), legend)
        shot = os.environ.get("SKY_WEB_SCREENSHOT")
        if shot:
            driver.execute_script("document.querySelector('#view-section').scrollIntoView()")
            page.element("#view-section").screenshot(shot)

    def test_a_download_link_saves_the_file(self):
        if BROWSER != "chromium":
            self.skipTest("WebKitWebDriver takes no download folder")
        page.run("#xy-file", self.demo)
        page.element("#download-map").click()
        saved = os.path.join(downloads, "demo.png")
        page.wait_for(lambda: os.path.exists(saved) and os.path.getsize(saved) > 0, "the download")
        self.assertEqual(read(saved), read(files.exported(self.demo, "demo.png")))


class Refusals(Universes, unittest.TestCase):
    """What the command line refuses, the page refuses with the same lines, and offers
    nothing to download."""

    def check_refused(self, xy, map_path=None):
        if map_path is None:
            self.assertNotEqual(export_as_native(self, xy).status, 0)
            return
        self.assertEqual(page.run("#xy-file", xy), "done")
        refused = import_as_native(self, xy, map_path)
        self.assertNotEqual(refused.status, 0)
        self.assertEqual(read(os.path.join(refused.folder, os.path.basename(xy))), read(xy))

    def test_refusals(self):
        whole = read(self.demo)
        truncated = files.write("truncated.xy", whole[:20])
        wrong_magic = files.write("magic.xy", whole[:2] + b"NOPE" + whole[6:])
        small = files.universe("small.xy", "--seed", "3", "--planets", "5")
        wrong_size = files.exported(self.realistic, "other-size.png")
        not_image = files.write("notes.png", b"These are my notes, not a picture.\n" * 20)
        jpeg = files.write("photo.jpg", b"\xff\xd8\xff\xe0" + bytes(100))
        cases = (("a truncated universe file", truncated, None),
                 ("a wrong magic", wrong_magic, None),
                 ("a map of another size", small, wrong_size),
                 ("a file that is no image", self.demo, not_image),
                 ("a JPEG", self.demo, jpeg))
        for what, xy, map_path in cases:
            with self.subTest(what):
                self.check_refused(xy, map_path)

    def test_a_universe_too_large_for_the_browser(self):
        # A sparse file: the page refuses it by its size, before reading any of it.
        path = files.path("huge.xy")
        with open(path, "wb") as file:
            file.truncate(1024 * 1024 * 1024 + 1)
        self.assertEqual(page.run("#xy-file", path), "refused")
        self.assertEqual(page.messages(), ([], [], [
            "huge.xy is 1,073,741,825 bytes: this page holds a universe file of up to "
            "1,073,741,824 bytes (1 GiB) in the browser's memory. The command-line tools "
            "skydump and skyload take larger ones."]))
        self.assertIsNone(page.download("download-map"))


class Gigabytes(Universes, unittest.TestCase):
    def test_a_png_with_gigabytes_past_its_rows(self):
        """Imported with the command line's warning; the page answers all along."""
        source = files.exported(self.realistic, "realistic-source.png")
        extra = files.path("realistic-extra.png")
        subprocess.run([sys.executable, EXTRA_IDAT, source, extra, "5"], check=True)
        page.run("#xy-file", self.realistic)
        # The page's thread is watched while the import runs: the longest time it was
        # busy, from a timer that should fire every 50 ms.
        driver.execute_script("""
            window.skyWatch = {longest: 0, last: performance.now()};
            window.skyWatch.timer = setInterval(() => {
                const now = performance.now();
                skyWatch.longest = Math.max(skyWatch.longest, now - skyWatch.last);
                skyWatch.last = now;
            }, 50);""")
        imported = import_as_native(self, self.realistic, extra)
        self.assertEqual(imported.status, 0, imported.err)
        longest = driver.execute_script("clearInterval(skyWatch.timer); return skyWatch.longest")
        self.assertIn("Warning: png image data goes on after the last row; the rest of it was "
                      "ignored", imported.out + imported.err)
        self.assertLess(longest, 1000, "the page's thread was blocked")

class Privacy(Universes, unittest.TestCase):
    def test_no_request_leaves_the_origin(self):
        """A request to another origin, from the page and from the worker that runs the
        programs, is blocked by the page's own policy: the other server hears nothing."""
        Listener.heard.clear()
        target = other.url + "leak"
        from_page = driver.execute_async_script("""
            const done = arguments[arguments.length - 1];
            fetch(arguments[0], {mode: 'no-cors'}).then(() => done('sent'), e => done('blocked: ' + e));""",
            target)
        from_worker = driver.execute_async_script("""
            const done = arguments[arguments.length - 1];
            skyPage.probe(arguments[0]).then(r => done(r));""", target)
        from_image = driver.execute_async_script("""
            const done = arguments[arguments.length - 1];
            const img = new Image();
            img.onload = () => done('loaded');
            img.onerror = () => done('blocked');
            img.src = arguments[0];""", target + ".png")
        time.sleep(0.5)
        self.assertTrue(from_page.startswith("blocked"), from_page)
        self.assertTrue(from_worker["blocked"], from_worker)
        self.assertEqual(from_image, "blocked")
        self.assertEqual(Listener.heard, [])
        # The same request from the test's own side does reach it: the server listens.
        subprocess.run([sys.executable, "-c", f"import urllib.request; urllib.request.urlopen({target!r})"],
                       check=True)
        self.assertEqual(Listener.heard, ["/leak"])


class WithTheServerGone(Universes, unittest.TestCase):
    """Runs last (unittest takes the classes in the order of their names): it stops the
    server."""

    def test_a_whole_cycle_with_the_server_gone(self):
        global server
        page.open(server.url)
        server.stop()
        server = None
        # Gone indeed: a new request for the page fails.
        failed = driver.execute_async_script("""
            const done = arguments[arguments.length - 1];
            fetch('index.html', {cache: 'no-store'}).then(r => done('answered ' + r.status),
                                                          e => done('failed: ' + e));""")
        self.assertTrue(failed.startswith("failed"), failed)
        self.assertEqual(page.run("#xy-file", self.demo), "done")
        name, data = page.download("download-map")
        self.assertEqual(data, read(files.exported(self.demo, name)))
        source = files.write("offline-source.png", data)
        map_path = edited(source, "offline-edited.png", move_first_planet)
        self.assertEqual(import_as_native(self, self.demo, map_path).status, 0)


def main():
    global BROWSER
    parser = argparse.ArgumentParser(add_help=False)
    parser.add_argument("--browser", choices=("chromium", "webkit"), default="chromium")
    known, rest = parser.parse_known_args()
    BROWSER = known.browser
    print(f"web page tests in {BROWSER}: site {SITE}, native programs {NATIVE}", flush=True)
    unittest.main(argv=[sys.argv[0], *rest])


if __name__ == "__main__":
    main()

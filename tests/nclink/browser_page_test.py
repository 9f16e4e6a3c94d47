#!/usr/bin/env python3
# The path page in headless Chromium: zel writes the page of a program, the
# browser opens it from the file and the DevTools protocol (over a pipe)
# checks that it runs without script errors or network use, draws the path,
# highlights the listing and answers its controls, the mouse and the keys.
# Usage: browser_page_test.py <zel> <program.zel>. Exit 77 (skipped) when
# no chromium is installed.
import base64
import fcntl
import json
import math
import os
import select
import shutil
import struct
import subprocess
import sys
import tempfile
import time
import zlib

SKIPPED = 77


class Browser:
    """Chromium driven over --remote-debugging-pipe: commands on fd 3,
    answers and events on fd 4, each message JSON ended by a NUL byte."""

    def __init__(self, binary, profile):
        command_r, command_w = os.pipe()
        answer_r, answer_w = os.pipe()
        # The child's ends go above the low numbers first, so that placing
        # them at 3 and 4 can not overwrite one with the other.
        child_r = fcntl.fcntl(command_r, fcntl.F_DUPFD, 10)
        child_w = fcntl.fcntl(answer_w, fcntl.F_DUPFD, 10)
        os.close(command_r)
        os.close(answer_w)

        def place():
            os.dup2(child_r, 3)
            os.dup2(child_w, 4)

        args = [binary, "--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
                "--disable-background-networking", "--disable-component-update", "--disable-sync",
                "--use-angle=swiftshader", "--enable-unsafe-swiftshader", "--window-size=1280,800",
                "--user-data-dir=" + profile, "--remote-debugging-pipe", "about:blank"]
        self.process = subprocess.Popen(args, preexec_fn=place, close_fds=False, stdin=subprocess.DEVNULL,
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(child_r)
        os.close(child_w)
        self.out = command_w
        self.inp = answer_r
        self.buffer = b""
        self.last_id = 0
        self.events = []
        self.session = None

    def close(self):
        try:
            self.send("Browser.close", session=False, timeout=5)
        except Exception:
            pass
        try:
            self.process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
        os.close(self.out)
        os.close(self.inp)

    def send(self, method, params=None, session=None, timeout=30):
        self.last_id += 1
        message = {"id": self.last_id, "method": method, "params": params or {}}
        if session is None and self.session:
            message["sessionId"] = self.session
        os.write(self.out, json.dumps(message).encode() + b"\0")
        end = time.time() + timeout
        while True:
            answer = self.receive(end)
            if answer.get("id") == self.last_id:
                if "error" in answer:
                    raise RuntimeError(method + ": " + json.dumps(answer["error"]))
                return answer.get("result", {})
            self.events.append(answer)

    def receive(self, end):
        while b"\0" not in self.buffer:
            left = end - time.time()
            if left <= 0:
                raise TimeoutError("the browser did not answer in time")
            if select.select([self.inp], [], [], left)[0]:
                chunk = os.read(self.inp, 1 << 20)
                if not chunk:
                    raise EOFError("the browser closed its pipe")
                self.buffer += chunk
        message, self.buffer = self.buffer.split(b"\0", 1)
        return json.loads(message)

    def pump(self, seconds):
        end = time.time() + seconds
        try:
            while True:
                self.events.append(self.receive(end))
        except TimeoutError:
            pass

    def wait_event(self, method, timeout):
        end = time.time() + timeout
        while not any(e.get("method") == method for e in self.events):
            self.events.append(self.receive(end))

    def js(self, expression):
        result = self.send("Runtime.evaluate", {"expression": expression, "returnByValue": True})
        if "exceptionDetails" in result:
            raise RuntimeError("script failed: " + expression + ": " + json.dumps(result["exceptionDetails"]))
        return result["result"].get("value")

    def mouse(self, kind, x, y, **more):
        params = {"type": kind, "x": x, "y": y}
        params.update(more)
        self.send("Input.dispatchMouseEvent", params)

    def click(self, element_id):
        x, y = self.js("(function () { var r = document.getElementById('%s').getBoundingClientRect();"
                       " return [r.left + r.width / 2, r.top + r.height / 2]; })()" % element_id)
        self.mouse("mousePressed", x, y, button="left", clickCount=1)
        self.mouse("mouseReleased", x, y, button="left", clickCount=1)

    def key(self, key, code):
        for kind in ("rawKeyDown", "keyUp"):
            self.send("Input.dispatchKeyEvent", {"type": kind, "key": key, "code": key,
                                                 "windowsVirtualKeyCode": code})


def png_pixels(data):
    """Width, height and rows of (r, g, b) of an 8-bit RGB or RGBA PNG."""
    assert data[:8] == b"\x89PNG\r\n\x1a\n", "not a PNG"
    at, chunks, width, height, kind = 8, b"", 0, 0, 0
    while at < len(data):
        length, tag = struct.unpack(">I4s", data[at:at + 8])
        body = data[at + 8:at + 8 + length]
        if tag == b"IHDR":
            width, height, depth, kind, _, _, interlace = struct.unpack(">IIBBBBB", body)
            assert depth == 8 and kind in (2, 6) and interlace == 0, "unexpected PNG format"
        elif tag == b"IDAT":
            chunks += body
        at += 12 + length
    size = 4 if kind == 6 else 3
    raw = zlib.decompress(chunks)
    stride = width * size
    rows, previous = [], bytearray(stride)
    for y in range(height):
        kind_of_filter = raw[y * (stride + 1)]
        line = bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            left = line[i - size] if i >= size else 0
            up = previous[i]
            up_left = previous[i - size] if i >= size else 0
            if kind_of_filter == 1:
                line[i] = (line[i] + left) & 255
            elif kind_of_filter == 2:
                line[i] = (line[i] + up) & 255
            elif kind_of_filter == 3:
                line[i] = (line[i] + (left + up) // 2) & 255
            elif kind_of_filter == 4:
                p = left + up - up_left
                pa, pb, pc = abs(p - left), abs(p - up), abs(p - up_left)
                line[i] = (line[i] + (left if pa <= pb and pa <= pc else up if pb <= pc else up_left)) & 255
        rows.append([tuple(line[x * size:x * size + 3]) for x in range(width)])
        previous = line
    return width, height, rows


def dark_pixels(png, right, bottom):
    width, height, rows = png_pixels(png)
    return sum(1 for y in range(min(bottom, height)) for x in range(min(right, width)) if sum(rows[y][x]) < 300)


def page_arrays(page):
    def entries(open_text, close_text):
        begin = page.index(open_text) + len(open_text)
        body = page[begin:page.index(close_text, begin)]
        return [line.strip().rstrip(",") for line in body.split("\n") if line.strip()]
    return (entries("\tvertices = [\n", "\t]; /* VERTICES_END */"),
            [int(v) for v in entries("\tlineinfo = [\n", "\t];\n")])


class Checks:
    def __init__(self):
        self.failed = []
        self.passed = 0

    def __call__(self, ok, what):
        if ok:
            self.passed += 1
        else:
            self.failed.append(what)
            print("FAILED: " + what)


def run(zel, program, work):
    check = Checks()
    source = os.path.join(work, "p.zel")
    shutil.copyfile(program, source)
    result = subprocess.run([zel, "nif=html", "file=" + source], capture_output=True, text=True, timeout=300)
    check(result.returncode == 0, "zel writes the page (exit %d: %s)" % (result.returncode, result.stderr))
    page = open(source + ".html", encoding="utf-8").read()
    vertices, lineinfo = page_arrays(page)
    check(len(vertices) > 100 and len(vertices) == len(lineinfo), "the page has a path of many points")

    browser = Browser(BROWSER, os.path.join(work, "profile"))
    try:
        target = browser.send("Target.createTarget", {"url": "about:blank"})["targetId"]
        browser.session = browser.send("Target.attachToTarget", {"targetId": target, "flatten": True})["sessionId"]
        for domain in ("Runtime", "Page", "Log", "Network"):
            browser.send(domain + ".enable")
        browser.send("Emulation.setDeviceMetricsOverride",
                     {"width": 1280, "height": 800, "deviceScaleFactor": 1, "mobile": False})
        browser.send("Page.navigate", {"url": "file://" + source + ".html"})
        browser.wait_event("Page.loadEventFired", 60)
        browser.pump(0.5)

        check(browser.js("gl !== null"), "the page has a WebGL context")
        check(browser.js("vertexCount") == len(vertices), "every vertex of the page is in the viewer")

        # At 100 points per second the drawing has only begun; the listing
        # line of the last drawn vertex is the one highlighted.
        state = browser.js("[view.count, lineinfo[view.count - 1],"
                           " Array.prototype.map.call(document.getElementsByClassName('zellinehl'),"
                           " function (e) { return e.id; })]")
        count, line, highlighted = state
        check(1 <= count < len(vertices), "the path is drawn step by step (%d of %d)" % (count, len(vertices)))
        check(highlighted == ["zelline_%d" % line], "the line of the drawn vertex is highlighted: %s" % highlighted)
        first_line = line

        # Typing a high speed draws the rest at once; the highlight moves on.
        browser.js("document.getElementById('speed').select()")
        browser.send("Input.insertText", {"text": "1000000"})
        browser.pump(0.3)
        count, line, highlighted, old = browser.js(
            "[view.count, lineinfo[view.count - 1],"
            " Array.prototype.map.call(document.getElementsByClassName('zellinehl'), function (e) { return e.id; }),"
            " document.getElementById('zelline_%d').className]" % first_line)
        check(count == len(vertices), "the whole path is drawn at a high speed")
        check(line == lineinfo[-1] and highlighted == ["zelline_%d" % lineinfo[-1]],
              "the last line is highlighted at the end: %s" % highlighted)
        check(first_line == lineinfo[-1] or old == "zelline", "the earlier line is no longer highlighted")

        shot = base64.b64decode(browser.send("Page.captureScreenshot", {"format": "png"})["data"])
        keep = os.environ.get("BROWSER_TEST_SCREENSHOT")
        if keep:
            open(keep, "wb").write(shot)
        dark = dark_pixels(shot, int(1280 * 0.7), 800 - 40)
        check(dark > 300, "the canvas shows the path (%d dark pixels)" % dark)

        # The controls, clicked with the mouse.
        before = browser.js("view.startTime")
        browser.js("document.getElementById('speed').value = '100'")
        browser.pump(0.05)
        browser.click("restart")
        browser.pump(0.1)
        check(browser.js("view.startTime") > before and browser.js("view.count") < len(vertices),
              "restart starts the drawing again")
        browser.click("animate")
        turned = browser.js("view.rotation.e[0]")
        browser.pump(0.3)
        check(browser.js("view.animate") and browser.js("view.rotation.e[0]") != turned,
              "animate turns the view")
        browser.click("animate")
        check(not browser.js("view.animate"), "animate again stops the turning")
        views = {"xy": [1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1],
                 "yz": [0, 1, 0, 0, 0, 0, 1, 0, 1, 0, 0, 0, 0, 0, 0, 1],
                 "zx": [0, 0, 1, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 1]}
        for name, matrix in views.items():
            browser.click(name)
            check(browser.js("view.rotation.e") == matrix, "%s sets its view" % name)

        # Dragging 100 pixels to the right turns one radian about y; the
        # wheel moves the camera away by a factor 1.2; arrow keys move the
        # centre by 5 % of the distance, and center brings it back.
        browser.click("xy")
        browser.mouse("mousePressed", 300, 300, button="left", clickCount=1)
        browser.mouse("mouseMoved", 400, 300, button="left", buttons=1)
        browser.mouse("mouseReleased", 400, 300, button="left", clickCount=1)
        check(abs(browser.js("view.rotation.e[0]") - math.cos(1)) < 1e-9, "dragging turns the view")
        browser.mouse("mouseWheel", 300, 300, deltaX=0, deltaY=100)
        browser.pump(0.05)
        distance = browser.js("view.distance")
        check(abs(distance - 60) < 1e-9, "the wheel zooms out (%s)" % distance)
        browser.key("ArrowRight", 39)
        browser.key("ArrowUp", 38)
        center = browser.js("view.center")
        check(all(abs(a - b) < 1e-9 for a, b in zip(center, [3, 3, 0])), "arrow keys move the centre: %s" % center)
        browser.click("center")
        check(browser.js("view.center") == [0, 0, 0], "center brings the centre back")

        browser.pump(0.2)
        for event in browser.events:
            method, params = event.get("method"), event.get("params", {})
            if method == "Runtime.exceptionThrown":
                check(False, "script error: " + json.dumps(params.get("exceptionDetails", {}))[:400])
            elif method == "Runtime.consoleAPICalled" and params.get("type") == "error":
                check(False, "console error: " + json.dumps(params.get("args", []))[:400])
            elif method == "Log.entryAdded" and params["entry"].get("level") == "error":
                check(False, "logged error: " + params["entry"].get("text", "")[:400])
            elif method == "Page.javascriptDialogOpening":
                check(False, "dialog: " + params.get("message", ""))
            elif method == "Network.requestWillBeSent":
                url = params["request"]["url"]
                check(url.startswith("file:") or url.startswith("data:"), "the page asks the network for " + url)
    finally:
        browser.close()
    print("%d passed, %d failed" % (check.passed, len(check.failed)))
    return 1 if check.failed else 0


if __name__ == "__main__":
    BROWSER = shutil.which("chromium") or shutil.which("chromium-browser")
    if not BROWSER:
        print("chromium is not installed: the browser test is skipped")
        sys.exit(SKIPPED)
    with tempfile.TemporaryDirectory() as work:
        sys.exit(run(sys.argv[1], sys.argv[2], work))

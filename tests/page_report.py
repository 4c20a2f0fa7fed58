#!/usr/bin/python3
"""What headless Chromium shows of a local page, for a test to judge:

    tests/page_report.py CHROMIUM PAGE SCREENSHOT

opens PAGE (a file) once it has loaded, pictures and all, and prints a line
"image WIDTH SRC" for each of its images (WIDTH its naturalWidth, 0 where it
did not load), then a line "text" and the page's text as shown; it saves the
page, whole, as the PNG SCREENSHOT. It drives the browser through the
DevTools protocol on a pipe (--remote-debugging-pipe: commands on the
browser's fd 3, answers on its fd 4, each a JSON text ended by a NUL).
"""
import base64
import fcntl
import json
import os
import pathlib
import subprocess
import sys
import tempfile

EXPRESSION = """JSON.stringify({
  images: [...document.images].map(i => [i.naturalWidth, i.getAttribute('src')]),
  text: document.body.innerText,
  width: document.documentElement.scrollWidth,
  height: document.documentElement.scrollHeight})"""


class Browser:
    def __init__(self, chromium, profile):
        # What the browser says, for when it fails.
        self.log = tempfile.TemporaryFile()
        to_browser, self.commands = os.pipe()
        self.answers, from_browser = os.pipe()
        # The browser's ends above 4, then put at 3 and 4 in the browser's
        # process (where nothing else is inherited: Python's own descriptors
        # are not).
        ends = [fcntl.fcntl(fd, fcntl.F_DUPFD, 5) for fd in (to_browser, from_browser)]
        os.close(to_browser)
        os.close(from_browser)

        def in_place():
            os.dup2(ends[0], 3)
            os.dup2(ends[1], 4)

        # Chromium will not start its sandbox as root.
        flags = ["--no-sandbox"] if os.getuid() == 0 else []
        self.process = subprocess.Popen(
            [chromium, "--headless=new", "--remote-debugging-pipe", f"--user-data-dir={profile}",
             "--window-size=1600,1000", "--force-device-scale-factor=1", *flags, "about:blank"],
            preexec_fn=in_place, close_fds=False, stdout=subprocess.DEVNULL, stderr=self.log)
        for fd in ends:
            os.close(fd)
        self.next_id = 0
        self.pending = b""
        self.events = []

    def message(self):
        while b"\0" not in self.pending:
            chunk = os.read(self.answers, 65536)
            if not chunk:
                self.log.seek(0)
                said = self.log.read().decode(errors="replace")
                raise RuntimeError(f"the browser closed its pipe; it said:\n{said}")
            self.pending += chunk
        text, self.pending = self.pending.split(b"\0", 1)
        return json.loads(text)

    def send(self, method, session=None, **params):
        self.next_id += 1
        command = {"id": self.next_id, "method": method, "params": params}
        if session:
            command["sessionId"] = session
        os.write(self.commands, json.dumps(command).encode() + b"\0")
        while True:
            answer = self.message()
            if answer.get("id") == self.next_id:
                if "error" in answer:
                    raise RuntimeError(f"{method}: {answer['error']}")
                return answer["result"]
            self.events.append(answer)

    def wait_for(self, method, session):
        while True:
            for event in self.events:
                if event.get("method") == method and event.get("sessionId") == session:
                    self.events.remove(event)
                    return event
            self.events.append(self.message())

    def close(self):
        try:
            self.send("Browser.close")
        except (RuntimeError, OSError):
            pass
        try:
            self.process.wait(timeout=30)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()


def main():
    chromium, page, screenshot = sys.argv[1:4]
    with tempfile.TemporaryDirectory() as profile:
        browser = Browser(chromium, profile)
        try:
            target = browser.send("Target.createTarget", url="about:blank")["targetId"]
            session = browser.send("Target.attachToTarget", targetId=target,
                                   flatten=True)["sessionId"]
            browser.send("Page.enable", session)
            browser.send("Page.navigate", session, url=pathlib.Path(page).resolve().as_uri())
            # The load event comes once every picture has loaded or failed to.
            browser.wait_for("Page.loadEventFired", session)
            seen = json.loads(browser.send("Runtime.evaluate", session, expression=EXPRESSION,
                                           returnByValue=True)["result"]["value"])
            shot = browser.send("Page.captureScreenshot", session, format="png",
                                captureBeyondViewport=True,
                                clip={"x": 0, "y": 0, "width": seen["width"],
                                      "height": seen["height"], "scale": 1})
            with open(screenshot, "wb") as f:
                f.write(base64.b64decode(shot["data"]))
        finally:
            browser.close()
    for width, src in seen["images"]:
        print(f"image {width} {src}")
    print("text")
    print(seen["text"])
    return 0


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/env python3
"""How a page of `qad export -f html` behaves in headless Chromium, in real
time: the time until the page shows its first rows, until it has read and
counted all of them, how
long a sort by a text column, a sort by a number column and a filter take
(the filter's answer includes its 150 ms wait for more typing), and the
longest task the page ran meanwhile (a longer one is a page that does not
answer).

    bench/html_page.py PAGE.html

Chromium is driven over its DevTools pipe (file descriptors 3 and 4).
"""
import json
import os
import subprocess
import sys
import tempfile

WATCH = """
window.qadLongest = 0;
new PerformanceObserver(function (list) {
  for (const e of list.getEntries()) qadLongest = Math.max(qadLongest, e.duration);
}).observe({entryTypes: ['longtask']});
"""

DONE = """
new Promise(function (resolve) {
  const result = {};
  let t, mark;
  function settled(then) {
    (function wait() {
      t = document.getElementById('records');
      if (!t || t.dataset.state !== 'done') return setTimeout(wait, 20);
      then();
    })();
  }
  function timed(name, act, then) {
    mark = performance.now();
    act();
    settled(function () { result[name] = performance.now() - mark; then(); });
  }
  function heading(i) { return function () { t.tHead.rows[0].cells[i].click(); }; }
  (function firstRows() {
    const table = document.getElementById('records');
    if (!table || table.tBodies[0].rows.length === 0) return setTimeout(firstRows, 10);
    result.first = performance.now();
  })();
  settled(function () {
    result.ms = performance.now();
    result.rows = Number(t.dataset.shown);
    timed('sortText', heading(0), function () {
      timed('sortKey', heading(Array.from(t.tHead.rows[0].cells).findIndex(function (c) {
        return c.dataset.key; })), function () {
        timed('filter', function () {
          const f = document.getElementById('filter');
          f.value = 'maple velvet';
          f.dispatchEvent(new Event('input'));
        }, function () {
          result.filtered = Number(t.dataset.shown);
          result.longest = qadLongest;
          resolve(result);
        });
      });
    });
  });
})
"""


class Pipe:
    def __init__(self, page, profile):
        to_chrome_r, self.to_chrome = os.pipe()
        self.from_chrome, from_chrome_w = os.pipe()

        def fds():
            # A pipe is made close-on-exec, and dup2 onto its own number keeps that.
            os.dup2(to_chrome_r, 3)
            os.dup2(from_chrome_w, 4)
            os.set_inheritable(3, True)
            os.set_inheritable(4, True)
        flags = ["--headless", "--disable-gpu", "--no-first-run",
                 "--disable-background-networking", "--disable-component-update",
                 "--disable-sync", "--remote-debugging-pipe", f"--user-data-dir={profile}",
                 # a headless page counts as hidden: its timers would be held back
                 "--disable-background-timer-throttling", "--disable-renderer-backgrounding",
                 "--disable-backgrounding-occluded-windows"]
        if os.geteuid() == 0:
            flags.append("--no-sandbox")
        self.chrome = subprocess.Popen(["/usr/bin/chromium", *flags, "about:blank"],
                                       preexec_fn=fds, close_fds=False,
                                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(to_chrome_r)
        os.close(from_chrome_w)
        self.buffer, self.next_id = b"", 0

    def call(self, method, params=None, session=None):
        self.next_id += 1
        message = {"id": self.next_id, "method": method, "params": params or {}}
        if session:
            message["sessionId"] = session
        os.write(self.to_chrome, json.dumps(message).encode() + b"\0")
        while True:
            while b"\0" not in self.buffer:
                chunk = os.read(self.from_chrome, 1 << 16)
                if not chunk:
                    sys.exit("chromium ended")
                self.buffer += chunk
            raw, self.buffer = self.buffer.split(b"\0", 1)
            reply = json.loads(raw)
            if reply.get("id") == self.next_id:
                if "error" in reply:
                    sys.exit(f"{method}: {reply['error']}")
                return reply["result"]


def measure(page):
    with tempfile.TemporaryDirectory(ignore_cleanup_errors=True) as profile:
        pipe = Pipe(page, profile)
        try:
            target = pipe.call("Target.createTarget", {"url": "about:blank"})["targetId"]
            session = pipe.call("Target.attachToTarget",
                                {"targetId": target, "flatten": True})["sessionId"]
            pipe.call("Page.enable", session=session)
            pipe.call("Page.addScriptToEvaluateOnNewDocument", {"source": WATCH},
                      session=session)
            pipe.call("Page.navigate", {"url": "file://" + os.path.abspath(page)},
                      session=session)
            result = pipe.call("Runtime.evaluate", {"expression": DONE, "awaitPromise": True,
                                                    "returnByValue": True}, session=session)
            return result["result"]["value"]
        finally:
            pipe.chrome.kill()
            pipe.chrome.wait()


if __name__ == "__main__":
    value = measure(sys.argv[1])
    print(f"first rows after {value['first'] / 1000:.1f} s, all {value['rows']} read after "
          f"{value['ms'] / 1000:.1f} s; "
          f"sort by text {value['sortText'] / 1000:.1f} s, by number "
          f"{value['sortKey'] / 1000:.1f} s; filter to {value['filtered']} rows "
          f"{value['filter'] / 1000:.1f} s; longest task {value['longest']:.0f} ms")

"""Open a page in headless Chromium and print what its checker wrote.

    browser_result.py SECONDS LOG URL -- CHROMIUM [FLAG ...]

The checker is an element with id "report-check" whose text reads "pending"
until the page's script has its findings. The page runs in real time, and its
text is read over the browser's debugging pipe every 200 ms until it changes
or SECONDS pass. A page left in virtual time (--virtual-time-budget) lets its
timers run ahead of a video that plays in real time, so on a loaded machine
a video would seem never to start. The browser's standard error goes to LOG;
the checker's text (or "pending") goes to standard output.
"""

import json
import os
import subprocess
import sys
import time


def main():
    try:
        split = sys.argv.index("--")
        seconds, log, url = float(sys.argv[1]), sys.argv[2], sys.argv[3]
        browser = sys.argv[split + 1:]
    except (ValueError, IndexError):
        sys.exit("usage: browser_result.py SECONDS LOG URL -- CHROMIUM [FLAG ...]")
    if split != 4 or not browser:
        sys.exit("usage: browser_result.py SECONDS LOG URL -- CHROMIUM [FLAG ...]")

    # the browser reads commands on its descriptor 3 and answers on 4
    to_browser_r, to_browser_w = os.pipe()
    from_browser_r, from_browser_w = os.pipe()

    def descriptors():
        os.dup2(to_browser_r, 3)
        os.dup2(from_browser_w, 4)

    with open(log, "wb") as err:
        child = subprocess.Popen(browser + ["--remote-debugging-pipe", "about:blank"], stdin=subprocess.DEVNULL,
                                 stdout=subprocess.DEVNULL, stderr=err, preexec_fn=descriptors, pass_fds=(3, 4),
                                 start_new_session=True)
    os.close(to_browser_r)
    os.close(from_browser_w)
    send = os.fdopen(to_browser_w, "wb", buffering=0)
    receive = os.fdopen(from_browser_r, "rb", buffering=0)
    pending = b""
    ids = iter(range(1, 1 << 30))

    def call(method, session=None, **params):
        """One command's result; events met on the way are dropped."""
        nonlocal pending
        number = next(ids)
        message = {"id": number, "method": method, "params": params}
        if session:
            message["sessionId"] = session
        send.write(json.dumps(message).encode() + b"\0")
        while True:
            while b"\0" not in pending:
                chunk = receive.read(65536)
                if not chunk:
                    raise EOFError("the browser closed its pipe")
                pending += chunk
            text, pending = pending.split(b"\0", 1)
            answer = json.loads(text)
            if answer.get("id") == number:
                if "error" in answer:
                    raise RuntimeError(f"{method}: {answer['error']}")
                return answer["result"]

    text = "pending"
    try:
        target = call("Target.createTarget", url=url)["targetId"]
        session = call("Target.attachToTarget", targetId=target, flatten=True)["sessionId"]
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            found = call("Runtime.evaluate", session,
                         expression='(document.getElementById("report-check") || {}).textContent || "pending"',
                         returnByValue=True)["result"].get("value", "pending")
            if found != "pending":
                text = found
                break
            time.sleep(0.2)
        try:
            call("Browser.close")
        except (EOFError, RuntimeError):
            pass
    except (EOFError, RuntimeError, OSError) as e:
        print(f"browser_result.py: {e}", file=sys.stderr)
    finally:
        try:
            child.wait(timeout=10)
        except subprocess.TimeoutExpired:
            os.killpg(child.pid, 9)
            child.wait()
    print(text)


if __name__ == "__main__":
    main()

#!/usr/bin/env python3
"""Usage: heartbeat_process_test.py PATH-TO-DUNMAR

Runs the program (on the display it is given) three times at once, each with
HOME set to a fresh empty folder, and checks the set-up hook from outside:

- fresh: the worker folder is created with its parents, worker-status.json
  is written at once in its nine-line layout, the thread dn-heartbeat runs,
  no salt.txt is made, and about 30 seconds later the file is rewritten with
  a new lastHeartbeatAtUnix and the same startedAtUnix;
- blocked: a regular file named dunmar in the application data directory
  stops the program with SIGABRT and the hook's error;
- read-only: an existing read-only worker folder does not stop it.
"""
import json
import os
import signal
import subprocess
import sys
import tempfile
import time

DUNMAR = sys.argv[1]
DATA = os.path.join("Library", "Application Support", "io.dunmar.app")
KEYS = ["online", "version", "identifier", "phase", "startedAtUnix",
        "lastHeartbeatAtUnix", "heartbeatIntervalSec"]
failures = []


def check(cond, what):
    if not cond:
        failures.append(what)
        print("FAIL: " + what, file=sys.stderr)
    return cond


# How long a wait for something that will happen may take; it only catches
# a hang, on a loaded machine.
HANG_DEADLINE = 120


def wait_for(pred):
    end = time.monotonic() + HANG_DEADLINE
    while time.monotonic() < end:
        value = pred()
        if value:
            return value
        time.sleep(0.1)
    return pred()


class Run:
    def __init__(self, name, prepare=None):
        self.name = name
        self.home = tempfile.mkdtemp(prefix="dn-heartbeat-" + name + "-")
        self.worker = os.path.join(self.home, DATA, "dunmar")
        self.status = os.path.join(self.worker, "worker-status.json")
        if prepare:
            prepare(self)
        self.log = open(os.path.join(tempfile.gettempdir(), os.path.basename(self.home) + ".log"), "w+b")
        env = dict(os.environ, HOME=self.home, NO_AT_BRIDGE="1")
        self.proc = subprocess.Popen([DUNMAR], env=env, stdin=subprocess.DEVNULL,
                                     stdout=self.log, stderr=subprocess.STDOUT)

    def output(self):
        self.log.flush()
        self.log.seek(0)
        return self.log.read().decode("utf-8", "replace")

    def threads(self):
        names = []
        task = "/proc/%d/task" % self.proc.pid
        try:
            for tid in os.listdir(task):
                with open(os.path.join(task, tid, "comm")) as f:
                    names.append(f.read().rstrip("\n"))
        except OSError:
            pass
        return names

    def has_heartbeat_thread(self):
        return "dn-heartbeat" in self.threads()

    def read_status(self):
        try:
            with open(self.status, "rb") as f:
                return f.read().decode("utf-8")
        except OSError:
            return None

    def stop(self):
        if self.proc.poll() is None:
            self.proc.kill()
        self.proc.wait()
        self.log.close()
        os.unlink(self.log.name)
        for root, dirs, _ in os.walk(self.home):
            for d in dirs:
                os.chmod(os.path.join(root, d), 0o755)
        subprocess.run(["rm", "-rf", self.home], check=False)


def block_with_file(run):
    os.makedirs(os.path.join(run.home, DATA))
    open(run.worker, "w").close()


def read_only_folder(run):
    os.makedirs(run.worker)
    os.chmod(run.worker, 0o555)


def check_layout(text):
    lines = text.split("\n")
    check(len(lines) == 9, "nine lines, got %d: %r" % (len(lines), text))
    check(not text.endswith("\n"), "no line feed after the closing brace")
    check(lines[0] == "{" and lines[-1] == "}", "braces on lines 1 and 9")
    record = json.loads(text, object_pairs_hook=lambda pairs: pairs)
    check([k for k, _ in record] == KEYS, "keys in the record's order: %r" % record)
    for i, line in enumerate(lines[1:8]):
        check(line.startswith('  "%s": ' % KEYS[i]) and line.endswith(",") == (i < 6),
              "line %d laid out as the record's line: %r" % (i + 2, line))
    record = dict(record)
    check(record["online"] is True and record["version"] == "0.1.0"
          and record["identifier"] == "io.dunmar.app" and record["phase"] == "local-execution-v0"
          and record["heartbeatIntervalSec"] == 30, "written values: %r" % record)
    return record


def main():
    fresh = Run("fresh")
    blocked = Run("blocked", block_with_file)
    read_only = Run("readonly", read_only_folder)
    runs = [fresh, blocked, read_only]
    try:
        started = time.time()
        text = wait_for(fresh.read_status)
        if check(text is not None, "worker-status.json written at set-up: " + fresh.output()):
            check(int(started) - 1 <= json.loads(text)["startedAtUnix"] <= time.time(),
                  "startedAtUnix is the set-up time")
            check(os.path.isdir(os.path.join(fresh.home, "Library", "Application Support")),
                  "parent folders created")
            check(wait_for(fresh.has_heartbeat_thread),
                  "a thread named dn-heartbeat, saw %r" % fresh.threads())
            # Set-up and the heartbeat's first round both write within moments.
            time.sleep(2)
            first = check_layout(fresh.read_status())
            check(not os.path.exists(os.path.join(fresh.worker, "salt.txt")), "no salt.txt after set-up")

        rc = wait_for(lambda: blocked.proc.poll())
        check(rc == -signal.SIGABRT, "a file in place of the worker folder aborts, rc %r" % rc)
        check("Failed to setup app: error encountered during setup hook: File exists (os error 17)"
              in blocked.output(), "the hook's error is reported: " + blocked.output())

        check(wait_for(read_only.has_heartbeat_thread) and read_only.proc.poll() is None,
              "a read-only worker folder does not stop the program: " + read_only.output())

        if text is not None:
            def rewritten():
                now = fresh.read_status()
                if now is None:
                    return None
                record = json.loads(now)
                return record if record["lastHeartbeatAtUnix"] != first["lastHeartbeatAtUnix"] else None
            second = wait_for(rewritten)
            if check(second is not None, "the heartbeat rewrites the file after 30 seconds"):
                check_layout(fresh.read_status())
                gap = second["lastHeartbeatAtUnix"] - first["lastHeartbeatAtUnix"]
                check(30 <= gap <= 40, "the rewrite comes 30 seconds later, gap %d" % gap)
                check(second["startedAtUnix"] == first["startedAtUnix"], "startedAtUnix unchanged")
            check(fresh.proc.poll() is None, "the program still runs")
    finally:
        for run in runs:
            run.stop()
    if failures:
        return 1
    print("ok")
    return 0


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/env python3
"""The live status line: the built binary against the instant stand-in kubectl
of the scale benchmark (bench/scale_kubectl.c) serving a cluster of many pods,
run three ways:

  piped   standard output and error are pipes: no status line anywhere, the
          console holds exactly the log entries of the log file
  pty     all three on a pseudo-terminal with TERM=xterm: status lines appear,
          their counts move and reach the totals (failures counted per pod),
          each is erased, and the final screen (\\r and erase-to-end applied)
          holds the same log entries as the piped run
  dumb    a pseudo-terminal with TERM=dumb: no line rewriting at all

Usage: test_progress.py   (PELORIN_BINARY names the binary)
"""
import collections
import json
import os
import pty
import re
import select
import shutil
import struct
import subprocess
import sys
import tempfile
import termios
import fcntl

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
BINARY = os.environ.get("PELORIN_BINARY", os.path.join(ROOT, "build", "pelorin"))
sys.path.insert(0, os.path.join(ROOT, "tests", "support"))
import need  # noqa: E402

NODES = 30
PODS = 300
# Every exec call of the stand-in lasts this long: the PID probe (two calls on
# each pod that is not Java, 20 at once) then lasts at least 1.2 s, so its line
# shows and moves on any machine.
EXEC_DELAY_MS = 40
JAVA_EVERY = 25          # pods 0, 25, 50, ... are Java ("svc-0-N": the stand-in serves them)
RESTARTED_EVERY = 10     # these pods need their warning events read at stage 2
EVIDENCE_JOBS = NODES + 1  # every node's log and the one event listing

IO_SAMPLE = """  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode
   0: 0100007F:1F90 0100007F:A101 01 00000000:00000000 00:00000000 00000000  1000        0 12001 1 0 20 4 30 10 -1
-
Inter-|   Receive                                                |  Transmit
 face |bytes    packets errs drop fifo frame compressed multicast|bytes    packets errs drop fifo colls carrier compressed
  eth0:    1000    4429    0    0    0     0          0         0     2000    2314    0    0    0     0       0          0
-
8:0 rbytes=0 wbytes=0 rios=10 wios=20 dbytes=0 dios=0
-
12
"""

STATUS = re.compile(r"\[(\d)/6\] (.+?) ([\d,]+)/([\d,]+) · ([\d,]+) running · ([\d,]+) failed · (\d+:\d\d)")
TIMESTAMP = re.compile(r"^\d{4}/\d\d/\d\d \d\d:\d\d:\d\d ")
# What differs between two runs of the same cluster: the time taken and the
# report folder named after the start time.
RUN_SPECIFIC = [(re.compile(r"耗时: \S+"), "耗时: T"),
                (re.compile(r"= T0 \+[\d.]+ s$"), "= T0 +N s"),  # each pod's measured offsets
                (re.compile(r"pelorin_report_\d{8}_\d{6}"), "pelorin_report_STAMP")]


def pod_name(i):
    return f"svc-0-{i}" if i % JAVA_EVERY == 0 else f"web-{i}"


def pod(i):
    restarts = 1 if i % RESTARTED_EVERY == 0 else 0
    return {
        "metadata": {"name": pod_name(i), "namespace": "shop"},
        "spec": {"nodeName": f"node-{i % NODES}",
                 "containers": [{"name": "app", "command": ["java", "-jar", "app.jar"],
                                 "resources": {"limits": {"cpu": "1", "memory": "1Gi"}}}]},
        "status": {"phase": "Running",
                   "containerStatuses": [{"name": "app", "restartCount": restarts,
                                          "state": {"running": {"startedAt": "2026-12-16T08:00:00Z"}}}]},
    }


def build_cluster(d):
    def write(rel, text):
        path = os.path.join(d, rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w") as f:
            f.write(text)

    write("nodes.json", json.dumps({"apiVersion": "v1", "kind": "List", "items": [
        {"metadata": {"name": f"node-{n}"},
         "status": {"capacity": {"cpu": "8", "memory": "32Gi"}}} for n in range(NODES)]}))
    write("pods.json", json.dumps({"apiVersion": "v1", "kind": "List",
                                   "items": [pod(i) for i in range(PODS)]}))
    for n in range(NODES):
        write(f"summary/node-{n}", '{"node":{"fs":{"capacityBytes":100,"usedBytes":40}},"pods":[]}')
        write(f"oslog/node-{n}", f"Dec 16 08:00:01 node-{n} kernel: ok\n")
    write("events.txt", "Back-off restarting failed container app\n")
    write("top_nodes.txt", "".join(f"node-{n}   250m   3%   2048Mi   6%\n" for n in range(NODES)))
    write("top_pods.txt", "".join(f"shop   {pod_name(i)}   5m   120Mi\n" for i in range(PODS)))
    write("io.txt", IO_SAMPLE)
    os.makedirs(os.path.join(d, "state"))
    os.symlink(os.path.join(ROOT, "tests", "fixtures", "jvm"), os.path.join(d, "jvm"))
    os.makedirs(os.path.join(d, "bin"))
    subprocess.run(["cc", "-O2", "-o", os.path.join(d, "bin", "kubectl"),
                    os.path.join(ROOT, "bench", "scale_kubectl.c")], check=True)


def prepare_run(d, name):
    work = os.path.join(d, name)
    os.makedirs(work)
    with open(os.path.join(work, "config.yaml"), "w") as f:
        f.write('target_namespace: "" \ntarget_pods: []\nprom_url: "" \n'
                "sample_interval: 1\nsample_count: 1\n")
    # The stand-in counts jstack calls per pod: every run starts afresh.
    shutil.rmtree(os.path.join(d, "state"))
    os.makedirs(os.path.join(d, "state"))
    return work


def environment(d, term):
    env = dict(os.environ)
    env["PATH"] = os.path.join(d, "bin") + ":" + env.get("PATH", "/usr/bin:/bin")
    env["SCALE_KUBECTL_DATA"] = d
    env["SCALE_KUBECTL_DELAY_MS"] = str(EXEC_DELAY_MS)
    env.pop("NO_COLOR", None)
    if term is None:
        env.pop("TERM", None)
    else:
        env["TERM"] = term
    return env


def run_piped(d):
    work = prepare_run(d, "piped")
    proc = subprocess.run([BINARY, "-d", "out"], cwd=work, env=environment(d, "xterm"),
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=120)
    assert proc.returncode == 0, proc.returncode
    return work, proc.stdout, proc.stderr


def run_on_terminal(d, name, term):
    """Runs with standard input, output and error on one pseudo-terminal
    (200 columns); returns the work dir and every byte the terminal got."""
    work = prepare_run(d, name)
    master, slave = pty.openpty()
    fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", 50, 200, 0, 0))
    proc = subprocess.Popen([BINARY, "-d", "out"], cwd=work, env=environment(d, term),
                            stdin=slave, stdout=slave, stderr=slave, start_new_session=True)
    os.close(slave)
    raw = bytearray()
    while True:
        ready, _, _ = select.select([master], [], [], 120)
        assert ready, "no output for 120 s"
        try:
            chunk = os.read(master, 65536)
        except OSError:  # EIO: every writer has closed the terminal
            break
        if not chunk:
            break
        raw += chunk
    os.close(master)
    assert proc.wait(timeout=60) == 0
    return work, bytes(raw)


def screen(raw):
    """The lines a terminal shows after `raw`: characters overwrite at the
    cursor, \\r goes to the line start, ESC[K erases to the line end."""
    text = raw.decode("utf-8")
    lines, line, col = [], [], 0
    i = 0
    while i < len(text):
        if text.startswith("\x1b[K", i):
            del line[col:]
            i += 3
            continue
        c = text[i]
        i += 1
        if c == "\r":
            col = 0
        elif c == "\n":
            lines.append("".join(line))
            line, col = [], 0
        else:
            assert c != "\x1b", f"unexpected escape at {i}: {text[i - 1:i + 8]!r}"
            if col < len(line):
                line[col] = c
            else:
                line.append(c)
            col += 1
    if line:
        lines.append("".join(line))
    return lines


def entries(lines):
    """The log entries without their time stamps, as a multiset: workers log
    in an order of their own, so two runs agree only on the contents."""
    out = collections.Counter()
    for line in lines:
        assert TIMESTAMP.match(line), f"not a log entry: {line!r}"
        line = TIMESTAMP.sub("", line)
        for pattern, fixed in RUN_SPECIFIC:
            line = pattern.sub(fixed, line)
        out[line] += 1
    return out


def read_log(work):
    logs = os.path.join(work, "out", "logs")
    names = os.listdir(logs)
    assert len(names) == 1, names
    with open(os.path.join(logs, names[0]), "rb") as f:
        return f.read()


def int_of(s):
    return int(s.replace(",", ""))


def frames_by_label(raw):
    frames = collections.defaultdict(list)
    for m in STATUS.finditer(raw.decode("utf-8")):
        stage, label = int(m.group(1)), m.group(2)
        frames[label].append((stage, int_of(m.group(3)), int_of(m.group(4)),
                              int_of(m.group(5)), int_of(m.group(6))))
    return frames


def check(cond, what):
    if not cond:
        raise AssertionError(what)
    print("ok:", what)


def main():
    d = tempfile.mkdtemp(prefix="pelorin-progress-")
    try:
        build_cluster(d)

        # Piped: the console is the log, byte for byte, and nothing else.
        work, out, err = run_piped(d)
        check(err == b"", "piped: nothing on standard error")
        check(b"\r" not in out and b"\x1b" not in out, "piped: no carriage return or escape")
        check(out == read_log(work), "piped: the console equals the log file byte for byte")
        piped = entries(out.decode("utf-8").splitlines())
        check(sum(piped.values()) > 3 * PODS, "piped: one run of the whole cluster")

        # Terminal: status lines that move and reach their totals.
        work, raw = run_on_terminal(d, "pty", "xterm")
        frames = frames_by_label(raw)
        want = {  # label -> (stage, total, failed at the end, must show)
            # The node logs and events are not slowed down: on a fast machine
            # the stage may end before its line is due.
            "节点日志与 Pod 事件": (2, EVIDENCE_JOBS, 0, False),
            # One visit finds a pod without a JVM: not a failed command.
            "Pod 采样时间线": (4, PODS, 0, True),
        }
        for label, (stage, total, failed, must_show) in want.items():
            seen = frames.get(label, [])
            if not must_show and not seen:
                print(f"note: {label} ended before its line was due")
                continue
            check(seen, f"pty: status line for {label}")
            check(all(f[0] == stage and f[2] == total for f in seen), f"pty: {label} is [{stage}/6] of {total}")
            dones = [f[1] for f in seen]
            check(dones == sorted(dones), f"pty: {label} counts only grow")
            check(seen[-1][1] == total and seen[-1][3] == 0, f"pty: {label} ends at {total}, nothing running")
            check(seen[-1][4] == failed, f"pty: {label} ends with {failed} failed")
        timeline = frames["Pod 采样时间线"]
        check(len({f[1] for f in timeline}) >= 2, "pty: the timeline's count of finished pods moves")
        check(any(0 < f[3] for f in timeline) and all(f[3] <= 20 for f in timeline),
              "pty: the timeline shows its running visits (at most 20)")

        final = screen(raw)
        check(not any(STATUS.search(line) for line in final), "pty: every status line is erased")
        check(entries(final) == piped, "pty: the final screen holds the piped run's log entries")
        log = read_log(work)
        check(b"\x1b" not in log and b"\r" not in log and "running ·".encode() not in log,
              "pty: the log file holds no status line")
        check(entries(log.decode("utf-8").splitlines()) == piped, "pty: the log file holds the same entries")

        # A dumb terminal: no rewriting, the same bytes as the log.
        work, raw = run_on_terminal(d, "dumb", "dumb")
        check(b"\x1b" not in raw and not STATUS.search(raw.decode("utf-8")), "dumb: no status line")
        check(raw.replace(b"\r\n", b"\n") == read_log(work), "dumb: the terminal got exactly the log")
    finally:
        shutil.rmtree(d, ignore_errors=True)


if __name__ == "__main__":
    need.need_tools("progress_status_line", "cc")  # builds the stand-in kubectl
    main()

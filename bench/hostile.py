#!/usr/bin/env python3
"""What one hostile local user costs the admin daemon: the daemon runs as
root (as in the system tests: its own pipe and temporary directory), the
hostile caller is a process dropped to nobody, another user is daemon (uid 1).

usage: hostile.py ADMINDAEMON [--seconds N]

Prints, for each attack, what it cost: trace bytes and standard-output bytes
per call of a method name of a mebibyte; the daemon's resident size and
threads while nobody sends 250 bodies of a mebibyte at once; the other
user's call latency (median and slowest) alone and while nobody holds every
connection it may and keeps asking for more."""
import argparse
import os
import shutil
import signal
import socket
import subprocess
import tempfile
import threading
import time

NOBODY, OTHER = 65534, 1


def request(method, body_padding=0):
    body = ('<?xml version="1.0"?><methodCall><methodName>%s</methodName><params></params></methodCall>'
            % method).encode() + b" " * body_padding
    return b"POST /RPC2 HTTP/1.1\r\nContent-Length: %d\r\n\r\n" % len(body) + body


def call(path, text, timeout=30):
    s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    try:
        s.connect(path)
        s.settimeout(timeout)
        s.sendall(text)
        reply = b""
        while True:
            piece = s.recv(65536)
            if not piece:
                break
            reply += piece
        return reply
    except OSError:
        return b""
    finally:
        s.close()


def as_user(uid, body):
    """Runs body() in a child as uid; its return value (a str) comes back."""
    r, w = os.pipe()
    pid = os.fork()
    if pid == 0:
        os.close(r)
        try:
            os.setgroups([])
            os.setresgid(uid, uid, uid)
            os.setresuid(uid, uid, uid)
            os.write(w, str(body()).encode())
        finally:
            os._exit(0)
    os.close(w)
    out = b""
    while True:
        piece = os.read(r, 65536)
        if not piece:
            break
        out += piece
    os.close(r)
    os.waitpid(pid, 0)
    return out.decode()


def sample(pid):
    with open("/proc/%d/status" % pid) as f:
        fields = dict(line.split(":", 1) for line in f if ":" in line)
    return int(fields["VmRSS"].split()[0]), int(fields["Threads"])


def cpu_seconds(pid):
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def tree_bytes(path):
    return sum(os.path.getsize(os.path.join(d, f)) for d, _, files in os.walk(path) for f in files)


def latencies(path, calls):
    def body():
        took = []
        for _ in range(calls):
            began = time.monotonic()
            ok = b"faultCode" in call(path, request("noSuchMethod"))
            took.append((time.monotonic() - began) * 1000 if ok else float("inf"))
        took.sort()
        return "%.2f %.2f" % (took[len(took) // 2], took[-1])
    return as_user(OTHER, body)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("daemon")
    parser.add_argument("--seconds", type=float, default=10)
    args = parser.parse_args()

    root = tempfile.mkdtemp(prefix="trivane-hostile-", dir="/var/tmp")
    os.chmod(root, 0o755)
    for name in ("pipe", "tmp"):
        os.mkdir(os.path.join(root, name), 0o755)
    env = dict(os.environ, TRIVANE_PIPE_DIR=os.path.join(root, "pipe"), TMPDIR=os.path.join(root, "tmp"))
    path = os.path.join(root, "pipe", "gate_admin_daemon")
    out = open(os.path.join(root, "stdout.txt"), "wb")
    daemon = subprocess.Popen([args.daemon, "-c"], env=env, stdout=out, stderr=subprocess.DEVNULL)
    try:
        deadline = time.monotonic() + 15
        while not os.path.exists(path) and time.monotonic() < deadline:
            time.sleep(0.05)
        time.sleep(0.5)
        print("idle: %d KiB, %d threads" % sample(daemon.pid))
        first = latencies(path, 200)

        # 1. Method names of a mebibyte, for a while.
        name = "x\r\n" + "a" * ((1 << 20) - 200)
        trace0, out0, cpu0 = tree_bytes(os.path.join(root, "tmp")), os.path.getsize(out.name), cpu_seconds(daemon.pid)

        def flood():
            calls, end = 0, time.monotonic() + args.seconds
            while time.monotonic() < end:
                calls += b"faultCode" in call(path, request(name))
            return calls
        calls = int(as_user(NOBODY, flood))
        trace1, out1, cpu1 = tree_bytes(os.path.join(root, "tmp")), os.path.getsize(out.name), cpu_seconds(daemon.pid)
        print("names of 1 MiB: %d calls in %.0f s; trace +%d bytes (%.0f a call), standard output +%d bytes "
              "(%.0f a call), daemon CPU %.3f s (%.2f ms a call)"
              % (calls, args.seconds, trace1 - trace0, (trace1 - trace0) / max(calls, 1), out1 - out0,
                 (out1 - out0) / max(calls, 1), cpu1 - cpu0, 1000 * (cpu1 - cpu0) / max(calls, 1)))

        # 2. 250 bodies of a mebibyte at once.
        peak = [sample(daemon.pid)]
        stop = threading.Event()

        def watch():
            while not stop.is_set():
                peak.append(sample(daemon.pid))
                time.sleep(0.01)
        watcher = threading.Thread(target=watch)
        watcher.start()

        def bodies():
            text = request("noSuchMethod", (1 << 20) - 120)
            results = []
            threads = [threading.Thread(target=lambda: results.append(b"faultCode" in call(path, text)))
                       for _ in range(250)]
            for t in threads:
                t.start()
            for t in threads:
                t.join()
            return sum(results)
        answered = int(as_user(NOBODY, bodies))
        stop.set()
        watcher.join()
        print("250 bodies of 1 MiB at once from one user: %d answered; daemon at most %d KiB and %d threads"
              % (answered, max(p[0] for p in peak), max(p[1] for p in peak)))

        # 3. The other user's calls, alone and while nobody holds its limit
        # and keeps asking for more.
        alone = latencies(path, 200)
        holding = threading.Event()
        release = threading.Event()

        def hold():
            r, w = os.pipe()
            pid = os.fork()
            if pid == 0:
                os.close(r)
                os.setgroups([])
                os.setresgid(NOBODY, NOBODY, NOBODY)
                os.setresuid(NOBODY, NOBODY, NOBODY)
                held = []
                for _ in range(16):
                    s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
                    s.connect(path)
                    held.append(s)
                os.write(w, b"h")
                end = time.monotonic() + 60
                while time.monotonic() < end:
                    s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
                    try:
                        s.connect(path)
                        s.recv(1)
                    except OSError:
                        pass
                    s.close()
                    time.sleep(0.001)
                os._exit(0)
            os.close(w)
            os.read(r, 1)
            holding.set()
            release.wait()
            os.kill(pid, signal.SIGKILL)
            os.waitpid(pid, 0)
        holder = threading.Thread(target=hold)
        holder.start()
        holding.wait()
        time.sleep(0.2)
        held = latencies(path, 200)
        release.set()
        holder.join()
        print("other user's calls, median and slowest in ms: %s and %s alone, %s while nobody holds 16 and asks "
              "for more" % (first, alone, held))
    finally:
        daemon.send_signal(signal.SIGINT)
        try:
            daemon.wait(10)
        except subprocess.TimeoutExpired:
            daemon.kill()
        out.close()
        shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    main()

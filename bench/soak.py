#!/usr/bin/env python3
"""A soak of the admin daemon: many clients call a mix of every method for a
given number of calls while the daemon's resident memory, threads and open
descriptors are sampled; prints the series, then checks that every call was
answered and that threads and descriptors came back to their idle values.

usage: soak.py ADMINDAEMON [--calls N] [--clients N] [--interval SECONDS]
               [--memory-percent P]

The daemon runs as in the system tests: its own pipe, service database,
temporary and registry files under a new directory, with a stand-in for
OpenVPN and a service that sleeps. Exits 1 when a check fails."""
import argparse
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time

STANDIN = "#!/bin/sh\nexec sleep 300\n"


def request(method, *params):
    values = "".join("<param><value>%s</value></param>" % (
        "<i4>%d</i4>" % p if isinstance(p, int) else "<string>%s</string>" % p) for p in params)
    body = ('<?xml version="1.0"?><methodCall><methodName>%s</methodName><params>%s</params></methodCall>'
            % (method, values)).encode()
    return (b"POST /RPC2 HTTP/1.1\r\nHost: localhost\r\nContent-Type: text/xml\r\nContent-Length: %d\r\n\r\n"
            % len(body)) + body


# Mostly cheap calls, as desktops make them, with real starts and stops of
# VPNs and services among them: (weight out of 100, method, parameters), a
# client's own session in place of None.
MIX = [
    (40, "noSuchMethod", ()),
    (20, "stopVpn", ("soak-none", 0)),
    (15, "manageService", ("velnor agent", "restart")),
    (10, "manageService", ("not ours", "start")),
    (8, "startVpn", ("10.1.2.3:1194", None, "udp", "", "")),
    (5, "stopVpn", (None, 0)),
    (1, "manageService", ("velnor agent", "start")),
    (1, "manageService", ("velnor agent", "stop")),
]


def plan(session):
    """One round of 100 calls in the mix's proportions, spread out."""
    calls = []
    for weight, method, params in MIX:
        calls += [request(method, *(session if p is None else p for p in params))] * weight
    return [calls[(i * 37) % len(calls)] for i in range(len(calls))]


def call(path, text):
    s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    try:
        # A blocking open waits while every instance is busy, as a Windows
        # client waits for a free one; with a time-out it would fail at once.
        s.connect(path)
        s.settimeout(60)
        s.sendall(text)
        reply = b""
        while True:
            piece = s.recv(65536)
            if not piece:
                break
            reply += piece
        return reply.startswith(b"HTTP/1.1 200") and b"</methodResponse>" in reply
    except OSError:
        return False
    finally:
        s.close()


def sample(pid):
    with open("/proc/%d/status" % pid) as f:
        fields = dict(line.split(":", 1) for line in f if ":" in line)
    rss = int(fields["VmRSS"].split()[0])
    threads = int(fields["Threads"])
    fds = len(os.listdir("/proc/%d/fd" % pid))
    return rss, threads, fds


def settled_sample(pid, go, lock, in_flight):
    """A sample taken once the calls under way are answered and the
    daemon's thread count has stopped moving (at most a few seconds)."""
    go.clear()
    try:
        deadline = time.monotonic() + 5
        while time.monotonic() < deadline:
            with lock:
                if in_flight[0] == 0:
                    break
            time.sleep(0.01)
        last = sample(pid)
        while time.monotonic() < deadline:
            time.sleep(0.2)
            now = sample(pid)
            if now[1] == last[1]:
                return now
            last = now
        return last
    finally:
        go.set()


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("daemon")
    parser.add_argument("--calls", type=int, default=1000000)
    parser.add_argument("--clients", type=int, default=32)
    parser.add_argument("--interval", type=float, default=10.0)
    parser.add_argument("--memory-percent", type=float, default=None,
                        help="fail when the resident size after warm-up grows by more than this")
    args = parser.parse_args()

    root = tempfile.mkdtemp(prefix="trivane-soak-", dir="/var/tmp")
    os.chmod(root, 0o755)
    for name in ("pipe", "scm", "tmp"):
        os.mkdir(os.path.join(root, name), 0o755)
    standin = os.path.join(root, "openvpn-standin")
    with open(standin, "w") as f:
        f.write(STANDIN)
    os.chmod(standin, 0o755)
    registry = os.path.join(root, "registry.reg")
    with open(registry, "w", newline="") as f:
        f.write('Windows Registry Editor Version 5.00\r\n\r\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\VelnorVPN]\r\n'
                '"exe_path"="%s"\r\n' % standin)
    os.chmod(registry, 0o644)
    service = os.path.join(root, "scm", "velnor agent.service")
    with open(service, "w") as f:
        f.write("name=velnor agent\ndisplay=velnor agent\nbinary=/bin/sleep 300\nstart=3\n")
    os.chmod(service, 0o644)
    env = dict(os.environ, TRIVANE_PIPE_DIR=os.path.join(root, "pipe"), TRIVANE_SCM_DIR=os.path.join(root, "scm"),
               TMPDIR=os.path.join(root, "tmp"), TRIVANE_REGISTRY=registry,
               TRIVANE_MANAGEMENT_DIR=os.path.join(root, "management"))
    path = os.path.join(root, "pipe", "gate_admin_daemon")
    daemon = subprocess.Popen([args.daemon, "-c"], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    failed = []
    try:
        deadline = time.monotonic() + 15
        while not os.path.exists(path) and time.monotonic() < deadline:
            time.sleep(0.05)
        time.sleep(0.5)
        idle = sample(daemon.pid)
        print("idle: %d KiB, %d threads, %d descriptors" % idle)
        print("%8s %10s %9s %8s %12s" % ("seconds", "calls", "rss KiB", "threads", "descriptors"))

        done = [0]
        unanswered = [0]
        unanswered_by_method = {}
        lock = threading.Lock()
        next_call = [0]
        in_flight = [0]
        # Cleared while a sample is taken: the clients hold their next call,
        # so that every sample sees the daemon at rest, not a moment's
        # connection threads and requests.
        go = threading.Event()
        go.set()

        def client(number):
            rounds = plan("soak-%d" % number)
            while True:
                go.wait()
                with lock:
                    n = next_call[0]
                    if n >= args.calls:
                        return
                    next_call[0] += 1
                    in_flight[0] += 1
                text = rounds[n % len(rounds)]
                ok = call(path, text)
                with lock:
                    in_flight[0] -= 1
                    done[0] += 1
                    if not ok:
                        unanswered[0] += 1
                        method = text.split(b"<methodName>", 1)[1].split(b"<", 1)[0].decode()
                        unanswered_by_method[method] = unanswered_by_method.get(method, 0) + 1

        began = time.monotonic()
        workers = [threading.Thread(target=client, args=(i + 10,), daemon=True) for i in range(args.clients)]
        for w in workers:
            w.start()
        series = []
        next_sample = began + args.interval
        while any(w.is_alive() for w in workers):
            time.sleep(0.1)
            if time.monotonic() < next_sample:
                continue
            next_sample += args.interval
            s = settled_sample(daemon.pid, go, lock, in_flight)
            series.append((done[0], s[0]))
            print("%8.0f %10d %9d %8d %12d" % ((time.monotonic() - began, done[0]) + s), flush=True)
        elapsed = time.monotonic() - began
        # Stop what the soak started, then let the daemon settle.
        for number in range(10, 10 + args.clients):
            call(path, request("stopVpn", "soak-%d" % number, 0))
        call(path, request("manageService", "velnor agent", "stop"))
        time.sleep(3)
        end = sample(daemon.pid)
        print("end: %d KiB, %d threads, %d descriptors; %d calls in %.0f s (%.0f a second), %d unanswered"
              % (end + (done[0], elapsed, done[0] / elapsed, unanswered[0])))
        if unanswered[0]:
            failed.append("%d calls unanswered (%s)" % (unanswered[0], ", ".join(
                "%s %d" % item for item in sorted(unanswered_by_method.items()))))
        if end[1] != idle[1]:
            failed.append("threads %d at idle, %d at the end" % (idle[1], end[1]))
        if end[2] != idle[2]:
            failed.append("descriptors %d at idle, %d at the end" % (idle[2], end[2]))
        # Warm-up: the first tenth of the calls.
        warm = [rss for calls, rss in series if calls >= args.calls // 10]
        if warm:
            growth = 100.0 * (max(warm[1:] or warm) - warm[0]) / warm[0]
            print("resident size after warm-up: %d KiB, at most %d KiB (%+.1f %%)" % (warm[0], max(warm), growth))
            if args.memory_percent is not None and growth > args.memory_percent:
                failed.append("resident size grew by %.1f %%" % growth)
        if daemon.poll() is not None:
            failed.append("the daemon ended with status %d" % daemon.returncode)
    finally:
        if daemon.poll() is None:
            daemon.send_signal(signal.SIGINT)
            try:
                daemon.wait(10)
            except subprocess.TimeoutExpired:
                daemon.kill()
        # What the daemon started carries its temporary directory.
        mark = ("TMPDIR=" + os.path.join(root, "tmp")).encode()
        for entry in os.listdir("/proc"):
            if entry.isdigit():
                try:
                    with open("/proc/%s/environ" % entry, "rb") as f:
                        if mark in f.read().split(b"\0"):
                            os.kill(int(entry), signal.SIGKILL)
                except OSError:
                    pass
        shutil.rmtree(root, ignore_errors=True)
    for failure in failed:
        print("soak: " + failure, file=sys.stderr)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())

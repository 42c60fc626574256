#!/usr/bin/env python3
"""The admin daemon as a whole process: started with directories of its own,
called with Python's standard xmlrpc.client over the Unix socket that stands
for its named pipe, as root and as another uid.

usage: daemon_test.py ADMINDAEMON XMLRPCCALL SCMCTL [unittest arguments]"""
import json
import os
import shutil
import signal
import socket
import stat
import subprocess
import sys
import tempfile
import threading
import time
import unittest
import xmlrpc.client as xc

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from pipe_transport import UnixTransport  # noqa: E402

DAEMON = XMLRPCCALL = SCMCTL = None
NOBODY = 65534
# The empty value methods answer success with: a param without a value,
# which xmlrpc.client reads as an empty tuple.
EMPTY = ()
HOST = os.uname().nodename.split(".")[0]
HERE = os.path.dirname(os.path.abspath(__file__))
TUNNEL_DATA = os.path.join(HERE, "..", "tunnel", "data")
# Node's xmlrpc package, installed by scripts/setup.sh.
NODE_CALL = os.path.join(HERE, "node", "call.js")

# A stand-in for OpenVPN: records its arguments, then waits to be killed.
# Shell built-ins only, so that killing it leaves no other process behind.
STANDIN = """#!/bin/sh
{ for a in "$@"; do printf '%s\\n' "$a"; done; echo .; } > "$STANDIN_RECORDS/$$.args"
exec sleep 300
"""


def registry_text(exe_line):
    return ("Windows Registry Editor Version 5.00\r\n\r\n"
            "[HKEY_LOCAL_MACHINE\\SOFTWARE\\VelnorVPN]\r\n" + exe_line + "\r\n")


def wait_for(predicate, seconds=10.0):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if predicate():
            return True
        time.sleep(0.02)
    return predicate()


def alive(pid):
    """True while `pid` runs (a zombie does not count)."""
    try:
        with open("/proc/%d/stat" % pid) as f:
            return f.read().rsplit(")", 1)[1].split()[0] != "Z"
    except OSError:
        return False


def call_at(socket_path, method, *params):
    """The result, or the xmlrpc.client.Fault."""
    proxy = xc.ServerProxy("http://localhost/rpc", transport=UnixTransport(socket_path))
    try:
        return getattr(proxy, method)(*params)
    except xc.Fault as fault:
        return fault


def as_user(uid, body):
    """Runs `body` in a child process as `uid`; returns what it returned."""
    read_end, write_end = os.pipe()
    pid = os.fork()
    if pid == 0:
        try:
            os.close(read_end)
            os.setgroups([])
            os.setresgid(uid, uid, uid)
            os.setresuid(uid, uid, uid)
            os.write(write_end, repr(body()).encode())
        finally:
            os._exit(0)
    os.close(write_end)
    with os.fdopen(read_end) as r:
        text = r.read()
    os.waitpid(pid, 0)
    return text


def fault_code(result):
    return result.faultCode if isinstance(result, xc.Fault) else None


class Daemon:
    """One daemon with its own pipe, service, temporary and record directories."""

    def __init__(self, test):
        self.test = test
        self.root = tempfile.mkdtemp(prefix="trivane-daemon-")
        os.chmod(self.root, 0o755)
        for name in ("pipe", "scm", "tmp", "records", "management"):
            os.mkdir(self.path(name), 0o755)
            os.chmod(self.path(name), 0o755)
        os.chmod(self.path("records"), 0o777)
        self.standin = self.path("openvpn-standin")
        with open(self.standin, "w") as f:
            f.write(STANDIN)
        os.chmod(self.standin, 0o755)
        self.registry = self.path("registry.reg")
        self.write_registry('"exe_path"="%s"' % self.standin)
        self.process = None
        self.output_path = self.path("stdout.txt")
        test.addCleanup(self.cleanup)

    def path(self, *names):
        return os.path.join(self.root, *names)

    def write_registry(self, exe_line):
        with open(self.registry, "w", newline="") as f:
            f.write(registry_text(exe_line))
        os.chmod(self.registry, 0o644)

    @property
    def env(self):
        env = dict(os.environ)
        env.update(TRIVANE_PIPE_DIR=self.path("pipe"), TRIVANE_SCM_DIR=self.path("scm"),
                   TMPDIR=self.path("tmp"), TRIVANE_REGISTRY=self.registry,
                   TRIVANE_MANAGEMENT_DIR=self.path("management"),
                   STANDIN_RECORDS=self.path("records"))
        return env

    @property
    def socket(self):
        return self.path("pipe", "gate_admin_daemon")

    def run(self, *args, timeout=15):
        """Runs the daemon to its end; (status, standard output and error)."""
        done = subprocess.run([DAEMON] + list(args), env=self.env, stdout=subprocess.PIPE,
                              stderr=subprocess.STDOUT, timeout=timeout)
        return done.returncode, done.stdout.decode(errors="replace")

    def start(self, *args, mounts=()):
        """`mounts`: (directory, size, fill) triples; the daemon then runs in a
        mount namespace of its own where each directory is a tmpfs of `size`
        bytes of which a file "fill" takes `fill` bytes."""
        self.output = open(self.output_path, "wb")
        command = [DAEMON] + (list(args) or ["-c"])
        if mounts:
            script = "".join('mount -t tmpfs -o size=%d,mode=0700 tmpfs "%s" && '
                             'head -c %d /dev/zero > "%s/fill" 2>/dev/null; ' % (size, directory, fill, directory)
                             for directory, size, fill in mounts)
            command = ["unshare", "-m", "--propagation", "private", "sh", "-c", script + 'exec "$@"', "sh"] + command
        self.process = subprocess.Popen(command, env=self.env, stdout=self.output, stderr=subprocess.STDOUT)
        self.test.assertTrue(wait_for(self.listening), "the pipe did not appear:\n" + self.stdout())

    def listening(self):
        try:
            s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
            s.connect(self.socket)
            s.close()
            return True
        except OSError:
            return False

    def stop(self, seconds=5.0):
        """SIGINT, then the exit status; None when it did not end within `seconds`."""
        self.process.send_signal(signal.SIGINT)
        try:
            return self.process.wait(seconds)
        except subprocess.TimeoutExpired:
            return None

    def stdout(self):
        try:
            with open(self.output_path, errors="replace") as f:
                return f.read()
        except OSError:
            return ""

    def call(self, method, *params):
        return call_at(self.socket, method, *params)

    def call_as(self, uid, method, *params):
        socket_path = self.socket
        return as_user(uid, lambda: fault_code(call_at(socket_path, method, *params)))

    def inside(self, path):
        """`path` as the daemon's mount namespace sees it."""
        return "/proc/%d/root%s" % (self.process.pid, path)

    def log_dir(self):
        return self.path("tmp", "Velnor", "AdminDaemon", "Logs")

    def trace_files(self):
        try:
            return sorted(os.listdir(self.log_dir()))
        except OSError:
            return []

    def trace(self):
        files = self.trace_files()
        if not files:
            return ""
        with open(os.path.join(self.log_dir(), files[-1]), errors="replace") as f:
            return f.read()

    def wait_trace(self, text, seconds=10.0):
        return wait_for(lambda: text in self.trace(), seconds)

    def vpn_dir(self, account="root"):
        return self.path("tmp", "Velnor", "AdminDaemon", "VPN", "%s_%s" % (account, HOST))

    def records(self):
        """Stand-in pids to their recorded arguments."""
        found = {}
        for name in os.listdir(self.path("records")):
            if name.endswith(".args"):
                with open(self.path("records", name)) as f:
                    text = f.read()
                lines = text.splitlines()
                if text.endswith("\n") and lines[-1] == ".":  # written whole
                    found[int(name[:-5])] = lines[:-1]
        return found

    def wait_records(self, count):
        self.test.assertTrue(wait_for(lambda: len(self.records()) >= count),
                             "no stand-in started:\n" + self.trace())
        return self.records()

    def started_processes(self):
        """The live processes this daemon started (stand-ins, OpenVPN,
        services): they carry its temporary directory in their environment."""
        mark = ("TMPDIR=" + self.path("tmp")).encode()
        found = []
        for entry in os.listdir("/proc"):
            if not entry.isdigit() or int(entry) == (self.process.pid if self.process else 0):
                continue
            try:
                with open("/proc/%s/environ" % entry, "rb") as f:
                    if mark in f.read().split(b"\0") and alive(int(entry)):
                        found.append(int(entry))
            except OSError:
                pass
        return found

    def kill_started(self):
        """Kills what started_processes() finds; True once it finds none. A
        process that is between programs may not show its environment, so
        callers repeat this."""
        pids = self.started_processes()
        for pid in pids:
            try:
                os.kill(pid, signal.SIGKILL)
            except OSError:
                pass
        return not pids

    def describe(self, pids):
        text = ""
        for pid in pids:
            try:
                with open("/proc/%d/cmdline" % pid, "rb") as f:
                    text += "%d: %s\n" % (pid, f.read().replace(b"\0", b" ").decode(errors="replace"))
            except OSError:
                text += "%d: gone\n" % pid
        return text

    def cleanup(self):
        if self.process and self.process.poll() is None:
            self.process.kill()
            self.process.wait()
        wait_for(self.kill_started, 2)
        shutil.rmtree(self.root, ignore_errors=True)

    def start_vpn(self, session, remote="10.1.2.3:1194", options="udp", bypass1="", bypass2=""):
        return self.call("startVpn", remote, session, options, bypass1, bypass2)

    def started(self, result, known):
        """The pid of the one stand-in started since `known` (a set of pids)."""
        self.test.assertEqual(result, EMPTY, self.trace())
        self.test.assertTrue(wait_for(lambda: len(set(self.records()) - known) == 1), self.trace())
        (pid,) = set(self.records()) - known
        return pid


def expected_conf(directory, management):
    d = directory + "/"
    lines = ["client", "dev tun", "proto udp", "remote 10.1.2.3 1194", "keepalive 10 120",
             "resolv-retry infinite", "nobind", "persist-key", "persist-tun",
             'ca "%sca.crt"' % d, 'cert "%sclient.crt"' % d, 'key "%sclient.key"' % d,
             "auth none", "cipher none", "verb 3", 'log "%sopenvpn.log"' % d,
             "route 10.1.2.3 255.255.255.255 net_gateway", "route 10.1.2.9 255.255.255.255 net_gateway",
             "redirect-gateway local def1", "dhcp-option DNS 10.0.0.1",
             'management "%s" unix' % management, 'management-client-user "root"', "management-hold",
             "management-query-passwords", "auth-user-pass"]
    return "".join(line + "\r\n" for line in lines).encode()


class ConsoleModeTest(unittest.TestCase):
    def test_serves_writes_its_trace_and_stops_on_sigint(self):
        d = Daemon(self)
        d.start()
        self.assertEqual(stat.S_IMODE(os.stat(d.socket).st_mode), 0o666)
        fault = d.call("noSuchMethod")
        self.assertEqual((fault.faultCode, fault.faultString), (1, "unknown method name"))
        self.assertEqual(len(d.trace_files()), 1)
        name = d.trace_files()[0]
        self.assertRegex(name, r"^admindaemon_trace_\d{8}_\d\dh\d\dm\d\d\.txt$")
        self.assertEqual(stat.S_IMODE(os.stat(os.path.join(d.log_dir(), name)).st_mode), 0o600)
        trace = d.trace()
        for text in ("TRACE Console.infoSystem Windows temporary directory: " + d.path("tmp") + "/\n",
                     "TRACE Console.infoSystem Linux\n", "TRACE Console.infoSystem Username: root\n",
                     "TRACE Console.infoSystem " + "-" * 35 + "\n",
                     "WARNING service.service the development certificates are compiled in: any holder of the "
                     "public test server key can be this build's VPN server; a production build names its own "
                     "with TRIVANE_PEM_DIR\n"):
            self.assertIn(text, trace)
        began = time.monotonic()
        self.assertEqual(d.stop(), 1)
        self.assertLess(time.monotonic() - began, 4.5)

    def test_each_console_control_signal_stops_it(self):
        daemons = {sig: Daemon(self) for sig in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP, signal.SIGQUIT)}
        for d in daemons.values():
            d.start()
        for sig, d in daemons.items():
            d.process.send_signal(sig)
        for sig, d in daemons.items():
            with self.subTest(signal=sig.name):
                self.assertEqual(d.process.wait(10), 1)

    def test_two_starts_in_one_second_share_one_trace_file_and_a_present_directory_is_silent(self):
        for attempt in range(5):
            a, b = Daemon(self), Daemon(self)
            os.rmdir(b.path("tmp"))
            os.symlink(a.path("tmp"), b.path("tmp"))
            began = time.time()
            a.start()
            b.start()
            if int(time.time()) != int(began):
                continue
            self.assertEqual(len(a.trace_files()), 1)
            self.assertNotIn("refused", b.stdout())
            self.assertEqual(a.stop(), 1)
            self.assertEqual(b.stop(), 1)
            return
        self.fail("no two starts fell in one second")

    def test_a_later_start_writes_a_new_file_beside_the_old_one(self):
        d = Daemon(self)
        os.makedirs(d.log_dir(), 0o700)
        old = os.path.join(d.log_dir(), "admindaemon_trace_20000101_00h00m00.txt")
        with open(old, "w") as f:
            f.write("old\n")
        d.start()
        self.assertEqual(len(d.trace_files()), 2)
        self.assertNotIn("refused", d.stdout())
        with open(old) as f:
            self.assertEqual(f.read(), "old\n")
        self.assertEqual(d.stop(), 1)

    def test_an_untrusted_log_directory_is_refused_and_the_daemon_runs_on(self):
        def owned_by_nobody(d):
            os.makedirs(d.log_dir(), 0o700)
            os.chown(d.log_dir(), NOBODY, NOBODY)

        def group_writable(d):
            os.makedirs(d.log_dir(), 0o700)
            os.chmod(d.log_dir(), 0o770)

        def a_link(d):
            os.makedirs(d.path("tmp", "Velnor", "AdminDaemon"), 0o700)
            os.mkdir(d.path("elsewhere"), 0o700)
            os.symlink(d.path("elsewhere"), d.log_dir())

        def parent_of_nobody(d):
            os.makedirs(d.path("tmp", "Velnor"), 0o700)
            os.chown(d.path("tmp", "Velnor"), NOBODY, NOBODY)

        for plant in (owned_by_nobody, group_writable, a_link, parent_of_nobody):
            with self.subTest(plant.__name__):
                d = Daemon(self)
                plant(d)
                d.start()
                self.assertEqual(fault_code(d.call("noSuchMethod")), 1)
                self.assertIn("log directory refused, no trace file is written: " + d.path("tmp") + "/", d.stdout())
                self.assertEqual(os.listdir(d.path("elsewhere")) if plant is a_link else [], [])
                if plant is not a_link and plant is not parent_of_nobody:
                    self.assertEqual(d.trace_files(), [])
                self.assertEqual(d.stop(), 1)


    def test_a_work_call_that_keeps_failing_does_not_spin(self):
        import resource
        with open(DAEMON, "rb") as f:
            if b"__ubsan_handle" in f.read():
                self.skipTest("the sanitizers' own checks need descriptors, which this test takes away")
        d = Daemon(self)
        d.start()
        # Descriptors exhausted: every accept fails for as long as clients wait.
        used = len(os.listdir("/proc/%d/fd" % d.process.pid))
        resource.prlimit(d.process.pid, resource.RLIMIT_NOFILE, (used, used))
        clients = [socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) for _ in range(3)]
        for c in clients:
            c.connect(d.socket)
        self.assertTrue(d.wait_trace(" -> service:"), d.trace())
        time.sleep(4)
        failures = d.trace().count("TRACE Exception.catch ")
        self.assertLessEqual(failures, 4, d.trace())
        began = time.monotonic()
        self.assertEqual(d.stop(), 1)
        self.assertLess(time.monotonic() - began, 4.5)
        for c in clients:
            c.close()


class CommandLineTest(unittest.TestCase):
    def test_no_argument_or_one_outside_the_table_is_service_mode_outside_a_service(self):
        for args in ([], ["-x"], ["c"], ["-C"]):
            with self.subTest(args=args):
                status, out = Daemon(self).run(*args)
                self.assertEqual(status, 0)
                self.assertIn("can not start service: the process could not connect to the service controller!\n", out)
                self.assertIn("can not start service!\n", out)

    def test_every_console_option_runs_in_the_foreground(self):
        daemons = {option: Daemon(self) for option in ("-t", "-g", "-f", "-v", "-c", "-in")}
        for option, d in daemons.items():
            d.start(option)
        for option, d in daemons.items():
            with self.subTest(option=option):
                self.assertEqual(fault_code(d.call("noSuchMethod")), 1)
                d.process.send_signal(signal.SIGINT)
        for option, d in daemons.items():
            with self.subTest(option=option):
                self.assertEqual(d.process.wait(10), 1)

    def service_file(self, d):
        return d.path("scm", "velnor admin daemon.service")

    def test_install_start_types_and_uninstall(self):
        for args, start_type in ((["-i"], 2), (["-ia"], 2), (["-im"], 3), (["-i", "-im"], 3)):
            with self.subTest(args=args):
                d = Daemon(self)
                status, out = d.run(*args)
                self.assertEqual(status, 0)
                self.assertIn("\n\nservice installed successfully\n", out)
                with open(self.service_file(d)) as f:
                    text = f.read()
                self.assertIn("name=Velnor Admin Daemon\n", text)
                self.assertIn('binary="%s"\n' % os.path.realpath(DAEMON), text)
                self.assertIn("start=%d\n" % start_type, text)
                status, out = d.run("-d")
                self.assertIn("\n\nservice UnInstalled Successfully\n", out)
                self.assertFalse(os.path.exists(self.service_file(d)))

    def test_a_second_install_and_a_missing_uninstall_fail(self):
        d = Daemon(self)
        d.run("-i")
        status, out = d.run("-i")
        self.assertEqual(status, 0)
        self.assertIn("The specified service already exists in this database", out)
        self.assertIn("cannot create service: ", out)
        self.assertIn("\n\nerror installing service\n", out)
        d.run("-d")
        status, out = d.run("-d")
        self.assertEqual(status, 0)
        self.assertIn("\n\nerror UnInstalling Service\n", out)
        self.assertNotIn("installed", out.replace("\n\nerror UnInstalling Service\n", ""))


class ServiceModeTest(unittest.TestCase):
    def scmctl(self, d, *args):
        done = subprocess.run([SCMCTL] + list(args), env=d.env, stdout=subprocess.PIPE,
                              stderr=subprocess.STDOUT, timeout=40)
        return done.returncode, done.stdout.decode()

    def test_started_through_the_database_it_serves_and_stops_on_the_stop_control(self):
        d = Daemon(self)
        d.run("-im")
        status, out = self.scmctl(d, "start", "Velnor Admin Daemon")
        self.assertEqual(status, 0, out)
        self.assertTrue(wait_for(d.listening), self.scmctl(d, "query", "Velnor Admin Daemon")[1])
        status, out = self.scmctl(d, "query", "Velnor Admin Daemon")
        self.assertIn("Velnor Admin Daemon: running (pid ", out)
        pid = int(out.split("(pid ")[1].split(")")[0])
        self.assertEqual(fault_code(d.call("noSuchMethod")), 1)
        self.assertTrue(d.wait_trace("not found: noSuchMethod"))
        status, out = self.scmctl(d, "stop", "Velnor Admin Daemon")
        self.assertEqual(status, 0, out)
        self.assertIn("stopped", self.scmctl(d, "query", "Velnor Admin Daemon")[1])
        self.assertTrue(wait_for(lambda: not alive(pid)))


class PipeProtectionTest(unittest.TestCase):
    def test_another_uid_connects_but_cannot_create_or_replace_the_socket(self):
        d = Daemon(self)
        d.start()
        sock = d.socket

        def attempts():
            results = {"call": fault_code(call_at(sock, "noSuchMethod"))}
            s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
            for name, action in (("bind over", lambda: s.bind(sock)),
                                 ("bind beside", lambda: s.bind(sock + "2")),
                                 ("remove", lambda: os.unlink(sock)),
                                 ("rename", lambda: os.rename(sock, sock + ".old"))):
                try:
                    action()
                    results[name] = "done"
                except OSError as e:
                    results[name] = e.errno
            return results

        import errno
        results = eval(as_user(NOBODY, attempts))
        self.assertEqual(results["call"], 1)
        self.assertEqual(results["bind beside"], errno.EACCES)
        self.assertEqual(results["remove"], errno.EACCES)
        self.assertEqual(results["rename"], errno.EACCES)
        self.assertIn(results["bind over"], (errno.EACCES, errno.EADDRINUSE))
        self.assertTrue(d.listening())
        self.assertEqual(d.stop(), 1)


class StartVpnTest(unittest.TestCase):
    def test_writes_the_four_files_and_starts_the_registry_executable(self):
        d = Daemon(self)
        d.start()
        result = d.call("startVpn", "10.1.2.3:1194", "s1", "udp;fulltunnel;adddns=10.0.0.1;verbose=3",
                        "10.1.2.3:443", "10.1.2.9:443")
        pid = d.started(result, set())
        directory = d.vpn_dir()
        conf = directory + "/velnor.ovpn"
        self.assertEqual(d.records()[pid], ["--config", conf])
        with open(conf, "rb") as f:
            self.assertEqual(f.read(), expected_conf(directory, d.path("management", "root")))
        with open(directory + "/ca.crt", "rb") as f, open(os.path.join(TUNNEL_DATA, "ca.crt"), "rb") as g:
            ca = f.read()
            self.assertEqual(ca.replace(b"\r\n", b"\n"), g.read())
            self.assertEqual(ca.count(b"\r\n"), ca.count(b"\n"))
        for name in ("velnor.ovpn", "ca.crt", "client.crt", "client.key"):
            self.assertEqual(stat.S_IMODE(os.stat(directory + "/" + name).st_mode), 0o600)
        verify = subprocess.run(["openssl", "verify", "-CAfile", directory + "/ca.crt", directory + "/client.crt"],
                                stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        self.assertEqual(verify.returncode, 0, verify.stdout)
        keys = [subprocess.run(["openssl"] + args, stdout=subprocess.PIPE).stdout for args in
                (["x509", "-noout", "-pubkey", "-in", directory + "/client.crt"],
                 ["pkey", "-pubout", "-in", directory + "/client.key"])]
        self.assertEqual(keys[0], keys[1])
        self.assertIn("TRACE RpcStartVpn.launchVpn creating VPN conf for user root@" + HOST + "\n", d.trace())
        self.assertIn('TRACE RpcStartVpn.execute %s --config "%s" launched for session: s1\n' % (d.standin, conf),
                      d.trace())

    def test_sessions_replace_keep_or_stop_the_recorded_vpn(self):
        d = Daemon(self)
        d.start()
        a1 = d.started(d.start_vpn("A"), set())
        a2 = d.started(d.start_vpn("A"), {a1})
        self.assertTrue(wait_for(lambda: not alive(a1)), "the same session replaces its VPN")
        b = d.started(d.start_vpn("B"), {a1, a2})
        time.sleep(0.2)
        self.assertTrue(alive(a2), "another session's VPN keeps running")
        self.assertEqual(d.call("stopVpn", "A", 0), EMPTY)
        self.assertTrue(wait_for(lambda: not alive(a2)), "a VPN left running by another session is still recorded")
        self.assertTrue(alive(b))
        a3 = d.started(d.start_vpn("A"), {a1, a2, b})
        anyone = d.started(d.start_vpn(""), {a1, a2, b, a3})
        self.assertTrue(wait_for(lambda: not alive(b) and not alive(a3)), "an empty session stops whatever runs")
        self.assertTrue(alive(anyone))

    def test_without_the_registry_key_files_are_written_the_session_stopped_and_bad_configuration(self):
        for registry in ("", '"other"="x"', '"exe_path"=hex:'):
            with self.subTest(registry=registry):
                d = Daemon(self)
                d.start()
                first = d.started(d.start_vpn("A"), set())
                if registry:
                    d.write_registry(registry)
                else:
                    os.unlink(d.registry)
                os.unlink(d.vpn_dir() + "/velnor.ovpn")
                self.assertEqual(fault_code(d.start_vpn("A")), 4)
                self.assertTrue(os.path.exists(d.vpn_dir() + "/velnor.ovpn"))
                self.assertTrue(wait_for(lambda: not alive(first)))
                time.sleep(0.2)
                self.assertEqual(list(d.records()), [first])
                self.assertIn("can not read VPN exe_path\n" if registry else
                              "can not open HKEY_LOCAL_MACHINE\\SOFTWARE\\VelnorVPN\n", d.trace())

    def test_an_executable_that_cannot_start_is_internal_error(self):
        d = Daemon(self)
        d.write_registry('"exe_path"="%s"' % d.path("missing"))
        d.start()
        self.assertEqual(fault_code(d.start_vpn("A")), 6)
        self.assertIn("can not execute: " + d.path("missing") + ' --config "', d.trace())

    def test_an_untrusted_registry_file_starts_nothing(self):
        def other_owner(d):
            os.chown(d.registry, NOBODY, NOBODY)

        def group_writable(d):
            os.chmod(d.registry, 0o664)

        def a_link(d):
            os.rename(d.registry, d.path("real.reg"))
            os.symlink(d.path("real.reg"), d.registry)

        for spoil in (other_owner, group_writable, a_link):
            with self.subTest(spoil.__name__):
                d = Daemon(self)
                spoil(d)
                d.start()
                self.assertEqual(fault_code(d.start_vpn("A")), 4)
                self.assertIn("can not open HKEY_LOCAL_MACHINE\\SOFTWARE\\VelnorVPN", d.trace())
                time.sleep(0.2)
                self.assertEqual(d.records(), {})

    def test_a_parameter_with_a_control_byte_is_refused_and_nothing_is_written(self):
        for index, value in ((2, "udp\nscript-security 2\nup /bin/sh"), (0, "h:1\r"), (3, "a\tb"), (4, "x\x1b")):
            with self.subTest(index=index):
                d = Daemon(self)
                d.start()
                params = ["10.1.2.3:1194", "A", "udp", "", ""]
                params[index] = value
                self.assertEqual(fault_code(d.call("startVpn", *params)), 3)
                self.assertFalse(os.path.exists(d.path("tmp", "Velnor", "AdminDaemon", "VPN")))
                time.sleep(0.2)
                self.assertEqual(d.records(), {})

    def test_an_untrusted_vpn_directory_is_refused_before_anything_is_deleted_or_written(self):
        def owned_by_nobody(d):
            os.makedirs(d.vpn_dir(), 0o700)
            os.chown(d.vpn_dir(), NOBODY, NOBODY)

        def writable_parent(d):
            os.makedirs(d.vpn_dir(), 0o700)
            os.chmod(d.path("tmp", "Velnor", "AdminDaemon", "VPN"), 0o777)

        def a_link(d):
            os.makedirs(d.path("tmp", "Velnor", "AdminDaemon", "VPN"), 0o700)
            os.symlink(d.path("victim"), d.vpn_dir())

        for plant in (owned_by_nobody, writable_parent, a_link):
            with self.subTest(plant.__name__):
                d = Daemon(self)
                os.mkdir(d.path("victim"), 0o700)
                plant(d)
                target = (d.path("victim") if plant is a_link else d.vpn_dir()) + "/openvpn.log"
                with open(target, "w") as f:
                    f.write("keep me\n")
                d.start()
                self.assertEqual(fault_code(d.start_vpn("A")), 4)
                self.assertIn("can not create VPN directory : " + d.vpn_dir() + "/", d.trace())
                with open(target) as f:
                    self.assertEqual(f.read(), "keep me\n")
                self.assertFalse(os.path.exists(os.path.dirname(target) + "/velnor.ovpn"))
                self.assertEqual(d.records(), {})

    def test_a_file_that_cannot_be_written_is_bad_configuration_and_starts_nothing(self):
        for name in ("velnor.ovpn", "client.key"):
            with self.subTest(name=name):
                d = Daemon(self)
                os.makedirs(d.vpn_dir() + "/" + name, 0o700)
                d.start()
                self.assertEqual(fault_code(d.start_vpn("A")), 4)
                self.assertIn("can not write VPN conf in " + d.vpn_dir() + "/", d.trace())
                time.sleep(0.2)
                self.assertEqual(d.records(), {})

    def test_another_uid_gets_a_directory_of_its_own(self):
        d = Daemon(self)
        d.start()
        sock = d.socket
        self.assertEqual(as_user(NOBODY, lambda: call_at(sock, "startVpn", "h:1", "N", "", "", "")), repr(EMPTY))
        d.wait_records(1)
        self.assertTrue(os.path.exists(d.vpn_dir("nobody") + "/velnor.ovpn"))
        self.assertEqual(os.stat(d.vpn_dir("nobody")).st_uid, 0)

    def test_overlapping_starts_of_one_session_leave_one_recorded_vpn(self):
        d = Daemon(self)
        d.start()
        results = []
        threads = [threading.Thread(target=lambda: results.append(d.start_vpn("A"))) for _ in range(6)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        self.assertEqual(results, [EMPTY] * 6)
        self.assertEqual(d.trace().count(" launched for session: A\n"), 6)
        # A stand-in killed while its shell ran a command leaves that
        # command to end on its own.
        self.assertTrue(wait_for(lambda: len(d.started_processes()) == 1), d.trace())
        time.sleep(0.3)
        self.assertEqual(len(d.started_processes()), 1, d.trace())
        self.assertEqual(d.call("stopVpn", "A", 0), EMPTY)
        self.assertTrue(wait_for(lambda: not d.started_processes()))

    def test_many_calls_leave_no_descriptor_behind(self):
        d = Daemon(self)
        d.start()

        def descriptors():
            return len(os.listdir("/proc/%d/fd" % d.process.pid))

        for _ in range(3):
            d.start_vpn("A")
            d.call("stopVpn", "A", 0)
        time.sleep(0.3)
        before = descriptors()
        for i in range(40):
            d.start_vpn("A" if i % 2 else "B")
            d.call("stopVpn", "nobody", 0)
        # The VPNs left running by a session change end; the next start
        # reaps them, and the last one is stopped.
        self.assertTrue(wait_for(d.kill_started), d.describe(d.started_processes()))
        d.start_vpn("C")
        d.call("stopVpn", "", 0)
        self.assertTrue(d.wait_trace(" stopped VPN\n"))
        self.assertTrue(wait_for(lambda: descriptors() <= before), "%d > %d" % (descriptors(), before))


class StopVpnTest(unittest.TestCase):
    def test_after_its_delay_terminates_the_recorded_vpn_and_answers_at_once(self):
        d = Daemon(self)
        d.start()
        pid = d.started(d.start_vpn("A"), set())
        began = time.monotonic()
        self.assertEqual(d.call("stopVpn", "A", 1500), EMPTY)
        self.assertLess(time.monotonic() - began, 1.4)
        time.sleep(0.8)
        self.assertTrue(alive(pid))
        self.assertTrue(wait_for(lambda: not alive(pid), 5))
        self.assertTrue(d.wait_trace("TRACE RpcStopVpn.execute A stopped VPN\n"))

    def test_a_line_break_in_a_session_cannot_forge_a_trace_line(self):
        d = Daemon(self)
        d.start()
        forged = "s1\r\n10-12-26 00:00:00.000 [1] TRACE RpcStopVpn.execute forged"
        pid = d.started(d.start_vpn(forged), set())
        self.assertEqual(d.call("stopVpn", forged, 0), EMPTY)
        self.assertTrue(wait_for(lambda: not alive(pid), 5))
        shown = "s1\\x0d\\x0a10-12-26 00:00:00.000 [1] TRACE RpcStopVpn.execute forged"
        self.assertTrue(d.wait_trace("TRACE RpcStopVpn.execute %s stopped VPN\n" % shown))
        self.assertIn(" launched for session: %s\n" % shown, d.trace())
        self.assertNotIn("\n10-12-26 00:00:00.000", d.trace())

    def test_another_sessions_vpn_keeps_running(self):
        d = Daemon(self)
        d.start()
        pid = d.started(d.start_vpn("B"), set())
        self.assertEqual(d.call("stopVpn", "A", 0), EMPTY)
        self.assertTrue(d.wait_trace("TRACE RpcStopVpn.execute A did not launched the VPN\n"))
        self.assertTrue(alive(pid))

    def test_parameters_default_to_an_empty_session_and_no_delay(self):
        for params in ((), ("",), ("x", "not a number"), ("", -5)):
            with self.subTest(params=params):
                d = Daemon(self)
                d.start()
                pid = d.started(d.start_vpn("A"), set())
                began = time.monotonic()
                self.assertEqual(d.call("stopVpn", *params), EMPTY)
                if params[:1] == ("x",):
                    self.assertTrue(d.wait_trace("x did not launched the VPN"))
                    self.assertTrue(alive(pid))
                else:
                    self.assertTrue(wait_for(lambda: not alive(pid), 5))
                    self.assertLess(time.monotonic() - began, 3)

    def test_without_a_recorded_vpn_the_stop_fails_with_an_invalid_handle(self):
        d = Daemon(self)
        d.start()
        self.assertEqual(d.call("stopVpn", "A", 0), EMPTY)
        self.assertTrue(d.wait_trace("TRACE RpcStopVpn.execute can not stop VPN. Error: 6\n"))

    def test_pending_stops_are_bounded_and_end_with_the_daemon(self):
        d = Daemon(self)
        d.start()
        pid = d.started(d.start_vpn("A"), set())
        for _ in range(16):
            self.assertEqual(d.call("stopVpn", "A", 60000), EMPTY)
        self.assertEqual(fault_code(d.call("stopVpn", "A", 60000)), 6)
        self.assertTrue(alive(pid))
        began = time.monotonic()
        self.assertEqual(d.stop(), 1)
        self.assertLess(time.monotonic() - began, 5)
        self.assertFalse(alive(pid), "stopping the daemon terminates the recorded VPN")
        self.assertNotIn("all threads are not terminated", d.trace())

    def test_stopping_the_daemon_ends_every_vpn_of_every_user(self):
        d = Daemon(self)
        d.start()
        a = d.started(d.start_vpn("A"), set())
        b = d.started(d.start_vpn("B"), {a})
        sock = d.socket
        self.assertEqual(as_user(NOBODY, lambda: call_at(sock, "startVpn", "h:1", "N", "", "", "")), repr(EMPTY))
        (n,) = set(d.wait_records(3)) - {a, b}
        self.assertEqual(d.stop(), 1)
        for pid in (a, b, n):
            self.assertFalse(alive(pid))

    def test_a_killed_daemon_leaves_no_vpn_running(self):
        d = Daemon(self)
        d.start()
        pids = [d.started(d.start_vpn("A"), set())]
        pids.append(d.started(d.start_vpn("B"), set(pids)))
        d.process.kill()
        d.process.wait()
        self.assertTrue(wait_for(lambda: not any(alive(p) for p in pids), 5), d.describe(pids))
        # The next daemon finds nothing of the dead one's running.
        d.start()
        self.assertEqual(d.started_processes(), [])

    def test_a_vpn_that_ends_by_itself_is_reaped_and_forgotten(self):
        d = Daemon(self)
        d.start()
        pid = d.started(d.start_vpn("A"), set())
        os.kill(pid, signal.SIGTERM)
        self.assertTrue(d.wait_trace("TRACE AdminDaemonDatas.watch VPN process %d ended by signal 15\n" % pid))
        self.assertFalse(os.path.exists("/proc/%d" % pid), "no zombie is left")
        self.assertEqual(d.call("stopVpn", "A", 0), EMPTY)
        self.assertTrue(d.wait_trace("TRACE RpcStopVpn.execute can not stop VPN. Error: 6\n"))


class VpnOwnerTest(unittest.TestCase):
    """Each VPN belongs to the account that started it."""

    def test_another_user_can_neither_stop_nor_replace_a_vpn(self):
        d = Daemon(self)
        d.start()
        mine = d.started(d.start_vpn("s1"), set())
        sock = d.socket
        for session in ("", "s1", "guess"):
            with self.subTest(session=session):
                self.assertEqual(as_user(NOBODY, lambda: call_at(sock, "stopVpn", session, 0)), repr(EMPTY))
        self.assertEqual(as_user(NOBODY, lambda: call_at(sock, "startVpn", "h:1", "s1", "", "", "")), repr(EMPTY))
        self.assertTrue(d.wait_trace("VPN process %d of another user left running for nobody@%s\n" % (mine, HOST)))
        time.sleep(0.3)
        self.assertTrue(alive(mine))
        self.assertEqual(d.trace().count("VPN process %d of another user left running" % mine), 3)

    def test_an_elevated_caller_stops_any_users_vpn(self):
        d = Daemon(self)
        d.start()
        sock = d.socket
        self.assertEqual(as_user(NOBODY, lambda: call_at(sock, "startVpn", "h:1", "N", "", "", "")), repr(EMPTY))
        (theirs,) = d.wait_records(1)
        self.assertEqual(d.call("stopVpn", "N", 0), EMPTY)
        self.assertTrue(wait_for(lambda: not alive(theirs)))


class ManageServiceTest(unittest.TestCase):
    def add_service(self, d, name):
        path = d.path("scm", name.lower() + ".service")
        with open(path, "w") as f:
            f.write("name=%s\ndisplay=%s\nbinary=/bin/sleep 300\nstart=3\n" % (name, name))
        os.chmod(path, 0o644)

    def lines(self, d):
        return [line.split(" TRACE RpcManageService.", 1)[1] for line in d.trace().splitlines()
                if " TRACE RpcManageService." in line]

    def test_a_caller_that_is_not_root_is_refused_unread(self):
        d = Daemon(self)
        self.add_service(d, "velnor agent")
        d.start()
        self.assertEqual(d.call_as(NOBODY, "manageService", "velnor agent", "start"), "4")
        self.assertEqual(d.call_as(NOBODY, "manageService"), "4")
        self.assertEqual(self.lines(d), ["execute Unauthorized ManageService"] * 2)

    def test_start_and_stop_with_every_outcome_logged(self):
        d = Daemon(self)
        self.add_service(d, "velnor agent")
        self.add_service(d, "velnor gateway7")
        d.start()
        steps = [
            ("VELNOR AGENT", "START", ["execute VELNOR AGENT command:START", "DoStartSvc Service start pending...",
                                       "DoStartSvc Service started successfully"]),
            ("velnor agent", "start", ["execute velnor agent command:start",
                                       "DoStartSvc Cannot start the service because it is already running"]),
            ("velnor agent", "stop", ["execute velnor agent command:stop", "DoStopSvc Service stopped successfully"]),
            ("velnor agent", "stop", ["execute velnor agent command:stop", "DoStopSvc Service is already stopped"]),
            ("velnor gateway7", "start", ["execute velnor gateway7 command:start", "DoStartSvc Service start pending...",
                                          "DoStartSvc Service started successfully"]),
            ("Velnor Gateway7", "Stop", ["execute Velnor Gateway7 command:Stop", "DoStopSvc Service stopped successfully"]),
            ("velnor gateway9", "start", ["execute velnor gateway9 command:start", "DoStartSvc OpenService failed (1060)"]),
            ("velnor agent", None, ["execute velnor agent command:", "execute unsupported command:"]),
            ("velnor agent", "restart", ["execute velnor agent command:restart", "execute unsupported command:restart"]),
        ]
        for name, command, expected in steps:
            with self.subTest(name=name, command=command):
                before = len(self.lines(d))
                params = (name,) if command is None else (name, command)
                self.assertEqual(d.call("manageService", *params), EMPTY)
                self.assertEqual(self.lines(d)[before:], expected)

    def test_a_stop_during_a_call_waits_for_the_call_and_exits_cleanly(self):
        d = Daemon(self)
        self.add_service(d, "velnor agent")
        d.start()
        self.assertEqual(d.call("manageService", "velnor agent", "start"), EMPTY)
        answers = []
        caller = threading.Thread(target=lambda: answers.append(d.call("manageService", "velnor agent", "stop")))
        caller.start()
        self.assertTrue(d.wait_trace("execute velnor agent command:stop"))
        self.assertEqual(d.stop(), 1)
        caller.join()
        self.assertIn("DoStopSvc Service stopped successfully", d.trace())

    def test_names_outside_the_suite_are_bad_parameter(self):
        d = Daemon(self)
        d.start()
        for name in ("velnor agent2", "velnor agen", "other", "velnor gatewa", "velnor gateway" + "x" * 66):
            with self.subTest(name=name):
                self.assertEqual(fault_code(d.call("manageService", name, "start")), 3)
                self.assertIn("execute unmanaged service:" + name + "\n", d.trace())

    def test_an_untrusted_service_file_cannot_be_opened(self):
        path = lambda d: d.path("scm", "velnor agent.service")
        for spoil in (lambda d: os.chown(path(d), NOBODY, NOBODY), lambda d: os.chmod(path(d), 0o664)):
            d = Daemon(self)
            self.add_service(d, "velnor agent")
            spoil(d)
            d.start()
            for command, function in (("start", "DoStartSvc"), ("stop", "DoStopSvc")):
                self.assertEqual(d.call("manageService", "velnor agent", command), EMPTY)
                self.assertEqual(self.lines(d)[-1], function + " OpenService failed (5)")
            time.sleep(0.2)
            self.assertEqual(d.started_processes(), [])


def management_banner(path, uid=None):
    """The first line OpenVPN's management interface at `path` sends, to a
    client running as `uid`; None when nothing answers."""
    def read():
        try:
            with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as s:
                s.settimeout(2)
                s.connect(path)
                return s.makefile("rb").readline()
        except OSError:
            return None

    if uid is None:
        return read()
    return eval(as_user(uid, read))


class RealOpenVpnTest(unittest.TestCase):
    def setUp(self):
        if not os.path.exists("/usr/sbin/openvpn"):
            self.fail("/usr/sbin/openvpn is missing: run scripts/setup.sh")

    def test_management_is_a_socket_for_the_caller_alone_until_stopvpn(self):
        d = Daemon(self)
        d.write_registry('"exe_path"="/usr/sbin/openvpn"')
        d.start()
        sock = d.socket
        self.assertEqual(as_user(NOBODY, lambda: call_at(sock, "startVpn", "127.0.0.1:1194", "real", "udp", "", "")),
                         repr(EMPTY), d.trace())
        path = d.path("management", "nobody")
        self.assertTrue(wait_for(lambda: management_banner(path, NOBODY) is not None, 20), d.trace())
        self.assertTrue(management_banner(path, NOBODY).startswith(b">INFO:OpenVPN Management Interface Version"))
        # Another local user (root's shell here, uid 65533 below) reaches
        # nothing: OpenVPN closes the connection unread.
        self.assertIn(management_banner(path, 65533), (None, b""))
        self.assertEqual(as_user(NOBODY, lambda: call_at(sock, "stopVpn", "real", 0)), repr(EMPTY))
        self.assertTrue(d.wait_trace("TRACE RpcStopVpn.execute real stopped VPN\n"))
        self.assertTrue(wait_for(lambda: management_banner(path, NOBODY) is None, 5))
        with open(d.vpn_dir("nobody") + "/openvpn.log", errors="replace") as f:
            log = f.read()
        self.assertIn("MANAGEMENT: unix domain socket listening on " + path, log)
        self.assertIn("MANAGEMENT: client_uid=%d" % NOBODY, log)

    def test_no_tcp_port_is_opened_so_none_can_be_squatted(self):
        d = Daemon(self)
        d.write_registry('"exe_path"="/usr/sbin/openvpn"')
        d.start()
        self.assertEqual(d.call("startVpn", "127.0.0.1:1194", "real", "udp", "", ""), EMPTY, d.trace())
        self.assertTrue(wait_for(lambda: management_banner(d.path("management", "root")) is not None, 20))
        pids = d.started_processes()
        self.assertEqual(len(pids), 1)
        with open("/proc/net/tcp") as f, open("/proc/net/tcp6") as g:
            listening = [line for line in f.read().splitlines() + g.read().splitlines() if " 0A " in line]
        inodes = set(os.readlink("/proc/%d/fd/%s" % (pids[0], fd)) for fd in os.listdir("/proc/%d/fd" % pids[0]))
        self.assertFalse([line for line in listening if "socket:[%s]" % line.split()[9] in inodes])
        self.assertEqual(d.call("stopVpn", "real", 0), EMPTY)

    def test_a_management_directory_another_user_can_change_is_refused(self):
        d = Daemon(self)
        d.write_registry('"exe_path"="/usr/sbin/openvpn"')
        os.chmod(d.path("management"), 0o777)
        d.start()
        self.assertEqual(fault_code(d.call("startVpn", "127.0.0.1:1194", "real", "udp", "", "")), 4)
        self.assertIn("can not create management directory : " + d.path("management"), d.trace())
        time.sleep(0.2)
        self.assertEqual(d.started_processes(), [])


def node_call(socket_path, method, *params):
    """One call from Node's xmlrpc package: {"result": ...}, {"fault": code}
    or {"error": text}."""
    done = subprocess.run(["node", NODE_CALL, socket_path, method, json.dumps(list(params))],
                          stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=30)
    try:
        return json.loads(done.stdout)
    except ValueError:
        return {"error": done.stdout.decode(errors="replace")}


class FilesChangedTest(unittest.TestCase):
    """Files the daemon reads as root, changed under it between two calls:
    each call judges them as they are at that moment."""

    def test_the_registry_file(self):
        d = Daemon(self)
        d.start()
        text = registry_text('"exe_path"="%s"' % d.standin)

        def removed():
            os.unlink(d.registry)

        def a_link():
            os.rename(d.registry, d.path("real.reg"))
            os.symlink(d.path("real.reg"), d.registry)

        def group_writable():
            os.chmod(d.registry, 0o664)

        def another_owner():
            os.chown(d.registry, NOBODY, NOBODY)

        known = {d.started(d.start_vpn("A"), set())}
        for spoil in (removed, a_link, group_writable, another_owner):
            with self.subTest(spoil.__name__):
                spoil()
                refusals = d.trace().count("can not open HKEY_LOCAL_MACHINE\\SOFTWARE\\VelnorVPN")
                self.assertEqual(fault_code(d.start_vpn("A")), 4)
                self.assertTrue(d.wait_trace("can not open HKEY_LOCAL_MACHINE\\SOFTWARE\\VelnorVPN"))
                self.assertEqual(d.trace().count("can not open HKEY_LOCAL_MACHINE\\SOFTWARE\\VelnorVPN"),
                                 refusals + 1)
                if os.path.lexists(d.registry):
                    os.unlink(d.registry)
                d.write_registry('"exe_path"="%s"' % d.standin)
                known.add(d.started(d.start_vpn("A"), known))
        # Rewritten as regedit writes it: the same key.
        with open(d.registry, "wb") as f:
            f.write(b"\xff\xfe" + text.encode("utf-16-le"))
        known.add(d.started(d.start_vpn("A"), known))

    def test_the_service_database(self):
        d = Daemon(self)
        ManageServiceTest.add_service(None, d, "velnor agent")
        d.start()
        scm = d.path("scm")

        def lines_of(name, command):
            before = len(ManageServiceTest.lines(None, d))
            self.assertEqual(d.call("manageService", name, command), EMPTY)
            return ManageServiceTest.lines(None, d)[before:]

        def works():
            self.assertIn("DoStartSvc Service started successfully", lines_of("velnor agent", "start"))
            self.assertIn("DoStopSvc Service stopped successfully", lines_of("velnor agent", "stop"))

        def directory_group_writable():
            os.chmod(scm, 0o775)
            return lambda: os.chmod(scm, 0o755)

        def directory_a_link():
            os.rename(scm, scm + ".real")
            os.symlink(scm + ".real", scm)
            return lambda: (os.unlink(scm), os.rename(scm + ".real", scm))

        def directory_removed():
            os.rename(scm, scm + ".away")
            return lambda: os.rename(scm + ".away", scm)

        def file_group_writable():
            os.chmod(scm + "/velnor agent.service", 0o664)
            return lambda: os.chmod(scm + "/velnor agent.service", 0o644)

        works()
        for spoil in (directory_group_writable, directory_a_link, directory_removed, file_group_writable):
            with self.subTest(spoil.__name__):
                put_back = spoil()
                seen = lines_of("velnor agent", "start")
                self.assertTrue(any("failed (5)" in line or "failed (2)" in line or "failed (1060)" in line
                                    for line in seen), seen)
                self.assertNotIn("DoStartSvc Service started successfully", seen)
                put_back()
                works()


class SlowClientTest(unittest.TestCase):
    """A client stopped in the middle of its request and one that sends a
    byte a second: the request deadline ends both, and other callers are
    served meanwhile."""

    def test_stopped_and_trickling_clients_are_ended_by_the_deadline(self):
        d = Daemon(self)
        d.start()
        body = b"<?xml version=\"1.0\"?><methodCall><methodName>noSuchMethod</methodName></methodCall>"
        request = (b"POST /RPC2 HTTP/1.1\r\nHost: localhost\r\nContent-Type: text/xml\r\n"
                   b"Content-Length: %d\r\n\r\n" % len(body)) + body
        # A real process stopped half-way through its request.
        read_end, write_end = os.pipe()
        stopped = os.fork()
        if stopped == 0:
            try:
                os.close(read_end)
                s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
                s.connect(d.socket)
                s.sendall(request[:len(request) // 2])
                os.write(write_end, b"sent")
                os.kill(os.getpid(), signal.SIGSTOP)
                # Resumed after the deadline: the daemon has closed its end.
                s.settimeout(5)
                try:
                    s.sendall(request[len(request) // 2:])
                    ended = s.recv(1) == b""
                except OSError:
                    ended = True
                os._exit(0 if ended else 1)
            finally:
                os._exit(2)
        os.close(write_end)
        self.assertEqual(os.read(read_end, 4), b"sent")
        os.close(read_end)
        trickling = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        trickling.connect(d.socket)
        trickle_ended = []

        def trickle():
            try:
                for byte in request:
                    trickling.send(bytes([byte]))
                    time.sleep(1)
            except OSError:
                pass
            trickle_ended.append(time.monotonic())

        began = time.monotonic()
        threading.Thread(target=trickle, daemon=True).start()
        answered, slowest = 0, 0.0
        while time.monotonic() - began < 33:
            t = time.monotonic()
            self.assertEqual(fault_code(d.call("noSuchMethod")), 1)
            slowest = max(slowest, time.monotonic() - t)
            answered += 1
            time.sleep(0.05)
        print("\nserved %d calls beside the slow clients, the slowest in %.1f ms" % (answered, slowest * 1000),
              file=sys.stderr)
        self.assertTrue(wait_for(lambda: trickle_ended, 10), "the trickling client was not ended")
        self.assertLess(trickle_ended[0] - began, 40)
        os.kill(stopped, signal.SIGCONT)
        _, status = os.waitpid(stopped, 0)
        self.assertEqual(os.waitstatus_to_exitcode(status), 0, "the stopped client's connection stayed open")
        trickling.close()


class FullDiskTest(unittest.TestCase):
    """Full file systems, made for real: a small tmpfs in the daemon's own
    mount namespace, filled up, then given space back."""

    def test_a_full_vpn_directory_starts_nothing_leaves_no_file_and_recovers(self):
        d = Daemon(self)
        vpn = d.path("tmp", "Velnor", "AdminDaemon", "VPN")
        os.makedirs(vpn, 0o700)
        # Two free pages: the configuration and the CA file fit, not the rest.
        d.start(mounts=[(vpn, 64 * 1024, 14 * 4096)])
        self.assertEqual(fault_code(d.start_vpn("A")), 4)
        self.assertIn("can not write VPN conf in " + d.vpn_dir() + "/", d.trace())
        self.assertEqual(os.listdir(d.inside(d.vpn_dir())), [])
        time.sleep(0.2)
        self.assertEqual(d.records(), {})
        os.remove(d.inside(vpn + "/fill"))
        d.started(d.start_vpn("A"), set())
        self.assertEqual(sorted(os.listdir(d.inside(d.vpn_dir()))),
                         ["ca.crt", "client.crt", "client.key", "velnor.ovpn"])

    def test_a_full_trace_file_system_changes_no_answer(self):
        d = Daemon(self)
        os.makedirs(d.log_dir(), 0o700)
        d.start(mounts=[(d.log_dir(), 16 * 1024, 16 * 1024)])
        for _ in range(50):
            self.assertEqual(fault_code(d.call("noSuchMethod")), 1)
        pid = d.started(d.start_vpn("A"), set())
        self.assertEqual(d.call("stopVpn", "A", 0), EMPTY)
        self.assertTrue(wait_for(lambda: not alive(pid), 5))
        os.remove(d.inside(d.log_dir() + "/fill"))
        (name,) = [n for n in os.listdir(d.inside(d.log_dir())) if n != "fill"]
        self.assertEqual(fault_code(d.call("noSuchMethod")), 1)
        trace = d.inside(d.log_dir() + "/" + name)
        self.assertTrue(wait_for(lambda: "noSuchMethod" in open(trace, errors="replace").read()))


class NodePeerTest(unittest.TestCase):
    """Node's xmlrpc package writes an empty string as <string/>."""

    def test_starts_and_stops_a_vpn_with_empty_texts(self):
        d = Daemon(self)
        d.start()
        self.assertEqual(node_call(d.socket, "startVpn", "10.1.2.3:1194", "node", "udp", "", ""),
                         {"result": None}, d.trace())
        (pid,) = d.wait_records(1)
        conf = d.vpn_dir() + "/velnor.ovpn"
        self.assertEqual(d.records()[pid], ["--config", conf])
        with open(conf, "rb") as f:
            text = f.read()
        self.assertNotIn(b"net_gateway", text)
        self.assertEqual(node_call(d.socket, "stopVpn", "node", 0), {"result": None})
        self.assertTrue(wait_for(lambda: not alive(pid), 5))
        self.assertTrue(d.wait_trace("TRACE RpcStopVpn.execute node stopped VPN\n"))

    def test_faults_reach_node_as_faults(self):
        d = Daemon(self)
        d.start()
        self.assertEqual(node_call(d.socket, "noSuchMethod"), {"fault": 1})
        # Empty texts read as Python's do: the same answer to the same call.
        for params in (("", ""), ("velnor agent", ""), ("", "start")):
            with self.subTest(params=params):
                python = d.call("manageService", *params)
                self.assertEqual(node_call(d.socket, "manageService", *params),
                                 {"fault": python.faultCode} if isinstance(python, xc.Fault) else {"result": None})


class PlantedServerTest(unittest.TestCase):
    """A server another user planted at the pipe's name is never spoken to."""

    def test_clients_refuse_a_pipe_served_by_another_user(self):
        d = Daemon(self)
        # A pipe directory that user may write: the daemon itself refuses it.
        os.chown(d.path("pipe"), NOBODY, NOBODY)
        sock = d.socket
        ready, heard = os.pipe(), d.path("records", "heard")

        def serve():
            s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
            s.bind(sock)
            s.listen(4)
            os.write(ready[1], b"x")
            s.settimeout(5)
            try:
                while True:
                    c, _ = s.accept()
                    data = c.recv(65536)
                    if data:
                        with open(heard, "ab") as f:
                            f.write(data)
                    c.close()
            except OSError:
                return True

        server = threading.Thread(target=lambda: as_user(NOBODY, serve))
        server.start()
        os.read(ready[0], 1)
        done = subprocess.run([XMLRPCCALL, "stopVpn", "s:A", "i:0"], env=d.env, stdout=subprocess.PIPE,
                              stderr=subprocess.STDOUT, timeout=30)
        self.assertEqual(done.returncode, 1, done.stdout)
        self.assertIn("fault 4: bad configuration\n", done.stdout.decode())
        server.join()
        self.assertFalse(os.path.exists(heard), "no request reached the planted server")

    def test_the_daemon_refuses_a_pipe_directory_below_one_another_user_can_change(self):
        d = Daemon(self)
        os.chmod(d.root, 0o777)
        d.output = open(d.output_path, "wb")
        d.process = subprocess.Popen([DAEMON, "-c"], env=d.env, stdout=d.output, stderr=subprocess.STDOUT)
        self.assertEqual(d.process.wait(15), 1 if d.process.returncode is None else d.process.returncode)
        self.assertFalse(os.path.exists(d.socket))


class ToolTest(unittest.TestCase):
    def test_calls_the_daemon_with_strings_and_integers_and_prints_results_and_faults(self):
        d = Daemon(self)
        d.start()
        pid = d.started(d.start_vpn("A"), set())
        cases = [
            (["--help"], 0, "usage: xmlrpccall"),
            (["noSuchMethod"], 1, "fault 1: unknown method name\n"),
            (["stopVpn", "s:A", "i:0"], 0, "(no value)\n"),
            (["manageService", "velnor agent9", "start"], 1, "fault 3: bad parameter\n"),
            (["--pipe", "no_such_pipe", "stopVpn"], 1, "fault 2: network timeout\n"),
            (["stopVpn", "i:12x"], 2, "not a 32-bit integer"),
            ([], 2, "no method named"),
        ]
        for args, status, text in cases:
            with self.subTest(args=args):
                done = subprocess.run([XMLRPCCALL] + args, env=d.env, stdout=subprocess.PIPE,
                                      stderr=subprocess.STDOUT, timeout=30)
                self.assertEqual(done.returncode, status, done.stdout)
                self.assertIn(text, done.stdout.decode())
        self.assertTrue(wait_for(lambda: not alive(pid)))

    def test_calls_a_server_over_tcp(self):
        from xmlrpc.server import SimpleXMLRPCServer
        server = SimpleXMLRPCServer(("127.0.0.1", 0), logRequests=False)
        server.register_function(lambda a, b: "%s:%r" % (a, b), "pair")
        threading.Thread(target=server.serve_forever, daemon=True).start()
        self.addCleanup(server.shutdown)
        address = "127.0.0.1:%d" % server.server_address[1]
        done = subprocess.run([XMLRPCCALL, "--tcp", address, "--path", "/RPC2", "pair", "s:x", "i:-7"],
                              stdout=subprocess.PIPE, timeout=30)
        self.assertEqual((done.returncode, done.stdout), (0, b"x:-7\n"))


if __name__ == "__main__":
    DAEMON, XMLRPCCALL, SCMCTL = sys.argv[1:4]
    unittest.main(argv=[sys.argv[0]] + sys.argv[4:], verbosity=2)

#!/usr/bin/env python3
"""The admin daemon under a real systemd, booted in namespaces of its own
(see systemd_sandbox.py): its shipped unit, its trace in the journal, its
install commands, manageService on systemd units and Debian's OpenVPN under
the hardened unit. Skipped, with the reason, where no sandbox can boot.

usage: systemd_test.py ADMINDAEMON VPNCLIENT PROBE WORKDIR [unittest arguments]
WORKDIR must lie outside /tmp (inside the sandbox /tmp is its own)."""
import json
import os
import subprocess
import sys
import time
import unittest
import xmlrpc.client as xc

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "support"))
import systemd_sandbox  # noqa: E402
from pipe_transport import UnixTransport  # noqa: E402

DAEMON = VPNCLIENT = PROBE = WORKDIR = None
TUNNEL_DATA = os.path.realpath(os.path.join(HERE, "..", "tunnel", "data"))
UNIT = "velnor-admin-daemon.service"
UNIT_SOURCE = os.path.realpath(os.path.join(HERE, "..", "..", "dist", UNIT))
BINARY = "/usr/local/bin/admindaemon"
PIPE = "/run/trivane/pipe/gate_admin_daemon"
EMPTY = ()
NOBODY = 65534
WHY_NOT = None

# A service of the suite for manageService to act on.
SUITE_UNIT = """[Unit]
Description=%s
[Service]
ExecStart=/bin/sleep infinity
TimeoutStopSec=10
"""
# One that takes its time to start and to stop: manageService waits while
# systemd is at it.
SLOW_UNIT = SUITE_UNIT + """ExecStartPre=/bin/sleep 3
ExecStop=/bin/sleep 3
"""

# A call as another uid, from inside the sandbox: the peer identity the
# daemon sees is that uid's. Prints the fault code, or "ok".
CALL_AS_USER = r"""
import socket, sys, re
body = ('<?xml version="1.0"?><methodCall><methodName>manageService</methodName><params>'
        '<param><value><string>velnor agent</string></value></param>'
        '<param><value><string>start</string></value></param></params></methodCall>')
s = socket.socket(socket.AF_UNIX)
s.connect(sys.argv[1])
s.sendall(('POST /rpc HTTP/1.1\r\nHost: localhost\r\nContent-Type: text/xml\r\nContent-Length: %d\r\n\r\n%s'
           % (len(body), body)).encode())
reply = b''
while True:
    chunk = s.recv(65536)
    if not chunk:
        break
    reply += chunk
m = re.search(rb'faultCode</name>\s*<value>\s*<(?:int|i4)>(\d+)<', reply)
print(m.group(1).decode() if m else 'ok')
"""


def wait_for(predicate, seconds=10.0):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if predicate():
            return True
        time.sleep(0.05)
    return predicate()


class SandboxTest(unittest.TestCase):
    """Each test gets a freshly booted systemd with the daemon's binary at
    the unit's path and a registry file naming Debian's OpenVPN."""

    def setUp(self):
        if WHY_NOT:
            self.skipTest("no systemd sandbox here: " + WHY_NOT)
        self.sandbox = systemd_sandbox.Sandbox(WORKDIR)
        self.addCleanup(self.sandbox.kill)
        self.sandbox.boot()
        self.sandbox.install(DAEMON, BINARY, 0o755)
        self.sandbox.write("/etc/trivane/registry.reg",
                           "Windows Registry Editor Version 5.00\r\n\r\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\VelnorVPN]\r\n"
                           '"exe_path"="/usr/sbin/openvpn"\r\n')

    def install_unit(self):
        self.sandbox.install(UNIT_SOURCE, "/etc/systemd/system/" + UNIT)
        self.sandbox.systemctl("daemon-reload")

    def call(self, method, *params):
        proxy = xc.ServerProxy("http://localhost/rpc", transport=UnixTransport(self.sandbox.path(PIPE), timeout=60))
        try:
            return getattr(proxy, method)(*params)
        except xc.Fault as fault:
            return fault

    def journal(self, unit=UNIT):
        return self.sandbox.run(["journalctl", "-u", unit, "--no-pager", "-o", "cat"], check=False).stdout

    def journal_entries(self, unit):
        done = self.sandbox.run(["journalctl", "-u", unit, "--no-pager", "-o", "json"], check=False)
        return [json.loads(line) for line in done.stdout.splitlines() if line.startswith("{")]

    def wait_journal(self, text, seconds=20.0, unit=UNIT):
        return wait_for(lambda: text in self.journal(unit), seconds)


class UnitTest(SandboxTest):
    def test_the_shipped_unit_rates_safe(self):
        done = subprocess.run(["systemd-analyze", "security", "--offline=yes", "--no-pager", UNIT_SOURCE],
                              stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        last = done.stdout.decode(errors="replace").strip().splitlines()[-1]
        exposure = float(last.split(":")[1].split()[0])
        self.assertLessEqual(exposure, 3.0, last)
        self.install_unit()
        verify = self.sandbox.run(["systemd-analyze", "verify", "--man=no", "/etc/systemd/system/" + UNIT], check=False)
        self.assertEqual((verify.returncode, verify.stdout + verify.stderr), (0, ""))

    def test_start_returns_once_it_answers_and_a_stop_is_a_success_whose_trace_is_kept(self):
        self.install_unit()
        self.sandbox.systemctl("start", UNIT)
        # No wait: systemctl returned only once the daemon said it listens.
        self.assertEqual(self.call("manageService", "velnor agent", "status"), EMPTY)
        self.assertEqual(self.sandbox.show(UNIT, "ActiveState"), "active")
        self.sandbox.systemctl("stop", UNIT)
        self.assertEqual((self.sandbox.show(UNIT, "ActiveState"), self.sandbox.show(UNIT, "Result")),
                         ("inactive", "success"))
        journal = self.journal()
        for line in ("TRACE Console.infoSystem Command line: " + BINARY,
                     "TRACE RpcManageService.execute velnor agent command:status",
                     "TRACE RpcManageService.execute unsupported command:status"):
            self.assertIn(line, journal)
        # Each line once: the journal's copy replaces the one on standard output.
        self.assertEqual(journal.count("unsupported command:status"), 1, journal)

    def test_killed_it_is_restarted_and_answers_again(self):
        self.install_unit()
        self.sandbox.systemctl("start", UNIT)
        first = self.sandbox.show(UNIT, "MainPID")
        self.sandbox.systemctl("kill", "--signal=SIGKILL", "--kill-whom=main", UNIT)
        self.assertTrue(wait_for(lambda: self.sandbox.show(UNIT, "NRestarts") == "1" and
                                 self.sandbox.show(UNIT, "ActiveState") == "active", 20),
                        self.sandbox.systemctl("status", UNIT, check=False).stdout)
        self.assertNotEqual(self.sandbox.show(UNIT, "MainPID"), first)
        self.assertEqual(self.call("manageService", "velnor agent", ""), EMPTY)

    def test_a_daemon_that_cannot_listen_fails_its_start_and_is_restarted_until_it_can(self):
        # A pipe directory others may write to is refused, and the daemon
        # serves nothing.
        bad = "/var/lib/trivane-pipe"
        os.mkdir(self.sandbox.path(bad))
        os.chmod(self.sandbox.path(bad), 0o777)
        self.install_unit()
        os.mkdir(self.sandbox.path("/etc/systemd/system/%s.d" % UNIT))
        self.sandbox.write("/etc/systemd/system/%s.d/pipe.conf" % UNIT,
                           "[Service]\nEnvironment=TRIVANE_PIPE_DIR=%s\nReadWritePaths=%s\n" % (bad, bad))
        self.sandbox.systemctl("daemon-reload")
        self.assertNotEqual(self.sandbox.systemctl("start", UNIT, check=False).returncode, 0)
        self.assertEqual(self.sandbox.show(UNIT, "Result"), "protocol")
        self.assertIn("TRACE Exception.catch", self.journal())
        os.chmod(self.sandbox.path(bad), 0o755)
        self.assertTrue(wait_for(lambda: self.sandbox.show(UNIT, "ActiveState") == "active", 20))
        self.assertGreaterEqual(int(self.sandbox.show(UNIT, "NRestarts")), 1)

    def test_trace_levels_reach_the_journal_with_their_priorities_and_nothing_is_lost_at_stop(self):
        self.sandbox.run(["systemd-run", "--unit=probe", "--setenv=PROBE_LEVELS=1",
                          "--setenv=PROBE_SERVICE_NAME=probe", PROBE])
        self.assertTrue(self.wait_journal("a line of level 4", unit="probe.service"))
        self.sandbox.systemctl("stop", "probe.service")
        priorities = {entry["MESSAGE"].split(" ", 1)[1]: entry.get("PRIORITY")
                      for entry in self.journal_entries("probe.service") if "probe.run" in entry.get("MESSAGE", "")}
        self.assertEqual([priorities.get("%s probe.run a line of level %d" % (name, level))
                          for level, name in enumerate(["TRACE", "DEBUG", "ERROR", "ASSERT", "WARNING"])],
                         ["7", "7", "3", "2", "4"], priorities)
        self.assertEqual(priorities.get("TRACE probe.run run function stopping"), "7", priorities)


class InstallTest(SandboxTest):
    def daemon(self, *args):
        done = self.sandbox.run([BINARY] + list(args), check=False)
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        return done.stdout

    def enabled(self):
        return self.sandbox.systemctl("is-enabled", UNIT, check=False).stdout.strip()

    def test_install_enables_the_unit_and_uninstall_removes_it(self):
        unit_file = self.sandbox.path("/etc/systemd/system/" + UNIT)
        for option in ("-i", "-ia"):
            self.assertIn("\n\nservice installed successfully\n", self.daemon(option))
            with open(unit_file) as f:
                text = f.read()
            self.assertIn('\nExecStart="%s"\n' % BINARY, text)
            self.assertIn("\nDescription=Velnor Admin Daemon\n", text)
            self.assertEqual(self.enabled(), "enabled")
            again = self.daemon(option)
            self.assertIn("The specified service already exists in this database", again)
            self.assertIn("\n\nerror installing service\n", again)
            self.assertIn("\n\nservice UnInstalled Successfully\n", self.daemon("-d"))
            self.assertFalse(os.path.exists(unit_file))
            self.assertEqual(self.sandbox.show(UNIT, "LoadState"), "not-found")
        self.assertIn("\n\nerror UnInstalling Service\n", self.daemon("-d"))

    def test_demand_start_installs_disabled_and_the_installed_unit_runs_from_an_odd_path(self):
        # Blanks, specifiers and variables of unit files must reach the
        # command line as they are.
        odd = "/usr/local/bin/odd dir 50% $HOME/admindaemon"
        os.makedirs(self.sandbox.path(os.path.dirname(odd)))
        self.sandbox.install(DAEMON, odd, 0o755)
        done = self.sandbox.run([odd, "-im"])
        self.assertIn("\n\nservice installed successfully\n", done.stdout)
        self.assertEqual(self.enabled(), "disabled")
        self.sandbox.systemctl("start", UNIT)
        with open(self.sandbox.path("/proc/%s/cmdline" % self.sandbox.show(UNIT, "MainPID"))) as f:
            self.assertEqual(f.read(), odd + "\0")
        self.assertEqual(self.call("manageService", "velnor agent", ""), EMPTY)
        self.sandbox.systemctl("stop", UNIT)
        self.assertEqual(self.sandbox.show(UNIT, "Result"), "success")

    def test_without_arguments_outside_systemd_it_was_not_started_by_the_controller(self):
        # A service's variables, inherited by whatever it starts, do not
        # make a service of a process systemd did not execute.
        inherited = {"PATH": "/usr/bin:/bin", "INVOCATION_ID": "0123456789abcdef0123456789abcdef",
                     "NOTIFY_SOCKET": "/run/systemd/notify", "SYSTEMD_EXEC_PID": "1"}
        for env in ({"PATH": "/usr/bin:/bin"}, inherited):
            done = self.sandbox.run([BINARY], env=env, timeout=10)
            self.assertIn("can not start service: the process could not connect to the service controller!\n",
                          done.stdout)
            self.assertIn("can not start service!\n", done.stdout)


class ManageServiceTest(SandboxTest):
    def setUp(self):
        super().setUp()
        for unit in ("velnor-agent", "velnor-gateway2"):
            self.sandbox.write("/etc/systemd/system/%s.service" % unit, SUITE_UNIT % unit)
        self.sandbox.write("/etc/systemd/system/velnor-gateway-slow.service", SLOW_UNIT % "slow")
        self.install_unit()
        self.sandbox.systemctl("start", UNIT)

    def manage(self, name, command, log_line):
        self.assertEqual(self.call("manageService", name, command), EMPTY)
        self.assertTrue(self.wait_journal(log_line), self.journal())

    def test_starts_and_stops_units_of_the_suite_with_every_outcome_logged(self):
        cases = [
            ("velnor agent", "start", "velnor-agent", "active", "DoStartSvc Service started successfully"),
            ("VELNOR AGENT", "START", "velnor-agent", "active",
             "DoStartSvc Cannot start the service because it is already running"),
            ("velnor agent", "stop", "velnor-agent", "inactive", "DoStopSvc Service stopped successfully"),
            ("velnor agent", "stop", "velnor-agent", "inactive", "DoStopSvc Service is already stopped"),
            ("velnor gateway2", "start", "velnor-gateway2", "active", "DoStartSvc Service started successfully"),
            ("velnor gateway slow", "start", "velnor-gateway-slow", "active", "DoStartSvc Service started successfully"),
            ("velnor gateway slow", "stop", "velnor-gateway-slow", "inactive", "DoStopSvc Service stopped successfully"),
        ]
        for name, command, unit, state, line in cases:
            with self.subTest(name=name, command=command):
                before = self.journal().count(line)
                self.assertEqual(self.call("manageService", name, command), EMPTY)
                self.assertTrue(wait_for(lambda: self.journal().count(line) > before, 20),
                                "".join(l for l in self.journal().splitlines(True) if "RpcManageService" in l))
                self.assertEqual(self.sandbox.show(unit + ".service", "ActiveState"), state)
        self.manage("velnor gateway9", "start", "DoStartSvc OpenService failed (1060)")
        self.manage("velnor gateway/x", "stop", "DoStopSvc OpenService failed (123)")

    def test_a_caller_that_is_not_root_is_refused(self):
        done = self.sandbox.run(["setpriv", "--reuid=%d" % NOBODY, "--regid=%d" % NOBODY, "--clear-groups",
                                 "python3", "-c", CALL_AS_USER, PIPE])
        self.assertEqual(done.stdout.strip(), "4", done.stderr)
        self.assertTrue(self.wait_journal("TRACE RpcManageService.execute Unauthorized ManageService"))
        self.assertEqual(self.sandbox.show("velnor-agent.service", "ActiveState"), "inactive")


class RealOpenVpnTest(SandboxTest):
    def test_debians_openvpn_started_by_the_hardened_unit_connects_to_a_loopback_server(self):
        if not os.path.exists("/usr/sbin/openvpn"):
            self.fail("/usr/sbin/openvpn is missing: run scripts/setup.sh")
        if not os.path.exists("/dev/net/tun"):
            self.skipTest("no /dev/net/tun here")
        work = self.sandbox.work
        with open(os.path.join(work, "verify.sh"), "w") as f:
            f.write('#!/bin/sh\n{ IFS= read -r user; IFS= read -r pass; } < "$1"\n'
                    '[ "$user" = tester ] && [ "$pass" = "right pass" ]\n')
        os.chmod(os.path.join(work, "verify.sh"), 0o700)
        with open(os.path.join(work, "server.conf"), "w") as f:
            f.write("dev tun\nproto tcp-server\nlocal 127.0.0.1\nport 1194\ntopology subnet\n"
                    "server 10.77.0.0 255.255.255.0\nca {d}/ca.crt\ncert {d}/server.crt\nkey {d}/server.key\n"
                    "dh {d}/dh.pem\nverify-client-cert require\nscript-security 2\n"
                    "auth-user-pass-verify {w}/verify.sh via-file\nverb 3\nlog {w}/server.log\n"
                    .format(d=TUNNEL_DATA, w=work))
        with open(os.path.join(work, "password"), "w") as f:
            f.write("right pass\n")
        os.chmod(os.path.join(work, "password"), 0o600)
        server_log = os.path.join(work, "server.log")

        def server_text():
            try:
                with open(server_log, errors="replace") as f:
                    return f.read()
            except OSError:
                return ""

        self.sandbox.spawn(["/usr/sbin/openvpn", "--config", os.path.join(work, "server.conf")], subprocess.DEVNULL)
        self.assertTrue(wait_for(lambda: "Initialization Sequence Completed" in server_text(), 30), server_text())
        self.install_unit()
        self.sandbox.systemctl("start", UNIT)

        output_path = os.path.join(work, "vpnclient.txt")
        with open(output_path, "wb") as output:
            self.sandbox.spawn([VPNCLIENT, "--remote", "127.0.0.1:1194", "--user", "tester",
                                         "--password-file", os.path.join(work, "password"), "--session", "unit"],
                                        output)

        def client_text():
            with open(output_path, errors="replace") as f:
                return f.read()

        connected = wait_for(lambda: "connected 10.77.0.2\n" in client_text(), 60)
        self.assertTrue(connected, client_text() + self.journal() + server_text())
        self.assertTrue(self.wait_journal("launched for session: unit"), self.journal())
        # OpenVPN runs in the daemon's unit, under its restrictions.
        def unit_processes():
            """The programs running in the daemon's unit."""
            found = []
            for pid in filter(str.isdigit, os.listdir(self.sandbox.path("/proc"))):
                try:
                    with open(self.sandbox.path("/proc/%s/cgroup" % pid)) as f:
                        if "/" + UNIT not in f.read():
                            continue
                    found.append(os.readlink(self.sandbox.path("/proc/%s/exe" % pid)))
                except OSError:
                    pass
            return found

        self.assertIn("/usr/sbin/openvpn", unit_processes())
        # Under the unit's system-call filter the daemon still ends it.
        self.assertEqual(self.call("stopVpn", "unit", 0), EMPTY)
        self.assertTrue(self.wait_journal("TRACE RpcStopVpn.execute unit stopped VPN"), self.journal())
        self.assertTrue(wait_for(lambda: "/usr/sbin/openvpn" not in unit_processes(), 10), unit_processes())
        self.sandbox.systemctl("stop", UNIT)
        self.assertEqual(self.sandbox.show(UNIT, "Result"), "success")


if __name__ == "__main__":
    DAEMON, VPNCLIENT, PROBE, WORKDIR = map(os.path.abspath, sys.argv[1:5])
    WHY_NOT = systemd_sandbox.unusable()
    unittest.main(argv=[sys.argv[0]] + sys.argv[5:], verbosity=2)

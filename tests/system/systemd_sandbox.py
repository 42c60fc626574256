"""A real systemd for tests: PID 1 of private PID, mount and network
namespaces, booted so that it cannot touch the host.

Booting systemd carelessly runs sysinit.target, whose units empty the host's
/tmp, rewrite kernel settings and edit /etc/passwd. Here the namespace gets
its own tmpfs on /tmp, /var/tmp, /run, /etc/systemd/system, the generators'
directory and every *.wants directory, boots a target of its own that pulls
in only the journal, and is always ended with SIGKILL from outside. Further
tmpfs hide what the daemon's unit writes or reads (/usr/local/bin,
/etc/trivane, /var/lib, /var/log/journal), so the host keeps its own.

Files the units need must not live under /tmp or /var/tmp: inside, those
are the namespace's own empty tmpfs."""
import os
import shutil
import signal
import subprocess
import tempfile
import time

SYSTEMD = "/lib/systemd/systemd"

BOOT = r"""set -e
for d in /tmp /var/tmp /run /etc/systemd/system /lib/systemd/system-generators; do
  mount -t tmpfs tmpfs "$d"
done
for d in /lib/systemd/system/*.wants; do mount -t tmpfs tmpfs "$d"; done
for d in /usr/local/bin /etc/trivane /var/lib /var/log/journal; do
  if [ -d "$d" ]; then mount -t tmpfs -o mode=0755 tmpfs "$d"; fi
done
ip link set lo up
cat > /etc/systemd/system/test.target <<'EOF'
[Unit]
Description=test target
DefaultDependencies=no
Wants=systemd-journald.socket systemd-journald.service
EOF
echo booting > "$1"
exec /lib/systemd/systemd --system --unit=test.target --log-target=kmsg
"""


def unusable():
    """Why no sandbox can boot here; empty when one can."""
    if os.geteuid() != 0:
        return "booting systemd in namespaces needs root"
    for tool in ("unshare", "nsenter", "ip"):
        if not shutil.which(tool):
            return "%s is missing" % tool
    if not os.access(SYSTEMD, os.X_OK):
        return "%s is missing (scripts/setup.sh installs systemd)" % SYSTEMD
    for d in ("/etc/trivane", "/usr/local/bin"):
        if not os.path.isdir(d):
            return "%s is missing: its tmpfs needs it as a mount point" % d
    probe = subprocess.run(["unshare", "--pid", "--fork", "--mount", "--net", "true"],
                           stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    if probe.returncode != 0:
        return "unshare cannot make namespaces here: " + probe.stderr.decode(errors="replace").strip()
    return ""


class Sandbox:
    """One booted systemd; `work` is a directory outside /tmp for its files."""

    def __init__(self, work):
        if os.path.realpath(work).startswith(("/tmp/", "/var/tmp/")):
            raise ValueError("the sandbox's files cannot live under /tmp: %s" % work)
        self.work = tempfile.mkdtemp(prefix="systemd-", dir=work)
        os.chmod(self.work, 0o755)
        self.pid = None
        self.unshare = None
        self.spawned = []

    def boot(self, seconds=30):
        script = os.path.join(self.work, "boot.sh")
        marker = os.path.join(self.work, "booting")
        with open(script, "w") as f:
            f.write(BOOT)
        self.unshare = subprocess.Popen(
            ["unshare", "--pid", "--fork", "--mount", "--propagation", "private", "--mount-proc", "--net",
             "sh", script, marker], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline and self.unshare.poll() is None:
            if self.pid is None and os.path.exists(marker):
                self.pid = self._child_of(self.unshare.pid)
            if self.pid and self.state() in ("running", "degraded"):
                return
            time.sleep(0.1)
        raise RuntimeError("systemd did not boot (state %r)" % (self.state() if self.pid else None))

    @staticmethod
    def _child_of(pid):
        try:
            with open("/proc/%d/task/%d/children" % (pid, pid)) as f:
                children = f.read().split()
        except OSError:
            return None
        return int(children[0]) if children else None

    def state(self):
        done = self.run(["systemctl", "is-system-running"], check=False)
        return done.stdout.strip()

    def command(self, args):
        return ["nsenter", "-t", str(self.pid), "-m", "-p", "-n", "--"] + list(args)

    def run(self, args, check=True, timeout=60, env=None):
        """Runs `args` inside; stdout and stderr as text in the result."""
        done = subprocess.run(self.command(args), stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=timeout,
                              env=env if env is not None else {"PATH": "/usr/sbin:/usr/bin:/sbin:/bin"})
        done.stdout, done.stderr = done.stdout.decode(errors="replace"), done.stderr.decode(errors="replace")
        if check and done.returncode != 0:
            raise AssertionError("%s failed (%d): %s%s" % (args, done.returncode, done.stdout, done.stderr))
        return done

    def spawn(self, args, output):
        """Starts `args` inside without waiting; it ends with the sandbox."""
        process = subprocess.Popen(self.command(args), stdout=output, stderr=subprocess.STDOUT,
                                   env={"PATH": "/usr/sbin:/usr/bin:/sbin:/bin"})
        self.spawned.append(process)
        return process

    def path(self, path):
        """`path` inside, as seen from the host."""
        return "/proc/%d/root%s" % (self.pid, path)

    def install(self, source, path, mode=0o644):
        shutil.copyfile(source, self.path(path))
        os.chmod(self.path(path), mode)

    def write(self, path, text, mode=0o644):
        with open(self.path(path), "w") as f:
            f.write(text)
        os.chmod(self.path(path), mode)

    def systemctl(self, *args, check=True):
        return self.run(["systemctl"] + list(args), check=check)

    def show(self, unit, prop):
        return self.systemctl("show", "-P", prop, unit).stdout.strip()

    def kill(self):
        """Ends the namespace and every process in it."""
        if self.pid:
            try:
                os.kill(self.pid, signal.SIGKILL)
            except OSError:
                pass
        if self.unshare:
            if self.unshare.poll() is None:
                try:
                    self.unshare.wait(10)
                except subprocess.TimeoutExpired:
                    self.unshare.kill()
                    self.unshare.wait()
        for process in self.spawned:
            try:
                process.wait(10)
            except subprocess.TimeoutExpired:
                process.kill()
                process.wait()
        shutil.rmtree(self.work, ignore_errors=True)

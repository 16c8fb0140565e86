"""The processes behind the Cockpit page's test: the simulator, orvikd,
cockpit-ws with its bridge, in a temporary root, each ended again; and
waits with deadlines."""
import ctypes
import os
import shutil
import signal
import socket
import subprocess
import tempfile
import time


def find_program(names, directories=()):
    for name in names:
        for d in directories:
            path = os.path.join(d, name)
            if os.access(path, os.X_OK):
                return path
        path = shutil.which(name)
        if path:
            return path
    return None


def tools():
    """The programs the test needs, or the sentence saying which is missing."""
    found = {
        "cockpit-ws": find_program(["cockpit-ws"], ["/usr/lib/cockpit", "/usr/libexec"]),
        "cockpit-bridge": find_program(["cockpit-bridge"]),
        "chromium": find_program(["chromium", "chromium-browser", "google-chrome"]),
        "chromedriver": find_program(["chromedriver"], ["/usr/lib/chromium"]),
    }
    missing = [name for name, path in found.items() if not path]
    try:
        import selenium  # noqa: F401
    except ImportError:
        missing.append("python3-selenium")
    return found, missing


def shell_installed():
    return os.path.exists("/usr/share/cockpit/shell/manifest.json")


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Failure(Exception):
    pass


_libc = ctypes.CDLL(None, use_errno=True)
_PR_SET_PDEATHSIG = 1


def end_with_parent(signo):
    """In the child: signo when the test itself is killed, so nothing
    outlives it."""
    _libc.prctl(_PR_SET_PDEATHSIG, signo)


class Bed:
    """The processes of one run, each in a process group of its own."""

    def __init__(self, build_bin, artifacts):
        self.bin = build_bin
        self.artifacts = artifacts
        self.root = tempfile.mkdtemp(prefix="orvik-cockpit-")
        self.processes = {}
        self.stalled = set()
        for d in ["var/log", "var/run", "usr/sbin", "etc", "tmp", "run", "share/cockpit", "config"]:
            os.makedirs(os.path.join(self.root, d), exist_ok=True)
        self.daemon_port = free_port()
        with open(os.path.join(self.root, "etc/ClientPort.dat"), "w") as f:
            f.write("ClientPort=%d\n" % self.daemon_port)
        self.socket = os.path.join(self.root, "run/orvik-sim.sock")
        self.env = dict(os.environ)
        self.env.update({
            "ORVIK_ROOT": self.root,
            "ORVIK_WALL": "file:" + os.path.join(self.root, "wall.txt"),
            "ORVIK_SYSLOG": "file:" + os.path.join(self.root, "syslog.txt"),
            "ORVIK_DRIVER": "unix:" + self.socket,
            "PATH": build_bin + os.pathsep + os.environ.get("PATH", "/usr/bin:/bin"),
            "XDG_DATA_DIRS": os.path.join(self.root, "share") + ":/usr/local/share:/usr/share",
            "XDG_CONFIG_HOME": os.path.join(self.root, "config"),
        })

    def start(self, name, argv, death_signal=signal.SIGTERM):
        """death_signal: what the program gets should the test be killed;
        SIGKILL for one the test may have stopped, which would not act on
        any other."""
        log = open(os.path.join(self.root, name + ".log"), "wb")
        self.processes[name] = subprocess.Popen(argv, env=self.env, stdin=subprocess.DEVNULL,
                                                stdout=log, stderr=subprocess.STDOUT,
                                                start_new_session=True,
                                                preexec_fn=lambda: end_with_parent(death_signal))
        log.close()

    def stop(self, name, deadline=5):
        """Ends a program in order (the daemon's orderly stop is SIGINT),
        else kills it."""
        p = self.processes.pop(name, None)
        if not p:
            return
        first = signal.SIGINT if name == "orvikd" else signal.SIGTERM
        for signo in (first, signal.SIGKILL):
            try:
                os.killpg(p.pid, signo)
                # A stopped program acts on its signal only once it goes on.
                if name in self.stalled:
                    os.killpg(p.pid, signal.SIGCONT)
            except ProcessLookupError:
                pass
            try:
                p.wait(deadline)
                break
            except subprocess.TimeoutExpired:
                continue
        self.stalled.discard(name)

    def stall(self, name, deadline=5):
        """Stops a program with SIGSTOP, as a hung one looks; returns once
        it is stopped. stop() and close() let it go on again."""
        p = self.processes[name]
        self.stalled.add(name)
        os.killpg(p.pid, signal.SIGSTOP)
        wait_for("%s stopped" % name, lambda: process_state(p.pid) == "T", deadline)

    def resume(self, name):
        p = self.processes.get(name)
        if p and name in self.stalled:
            os.killpg(p.pid, signal.SIGCONT)
        self.stalled.discard(name)

    def logged(self, text, log="syslog"):
        """Whether a line of one of the daemon's logs in the root (syslog,
        wall) holds text."""
        try:
            with open(os.path.join(self.root, log + ".txt"), errors="replace") as f:
                return any(text in line for line in f)
        except FileNotFoundError:
            return False

    def run(self, argv, deadline=20):
        return subprocess.run(argv, env=self.env, stdin=subprocess.DEVNULL, capture_output=True,
                              text=True, timeout=deadline)

    def ctl(self, *args):
        r = self.run([os.path.join(self.bin, "orvik-sim"), "ctl", "--socket", self.socket, *args])
        if r.returncode != 0:
            raise Failure("orvik-sim ctl %s: %s" % (" ".join(args), r.stderr or r.stdout))
        return r.stdout

    def console(self, *args):
        return self.run([os.path.join(self.bin, "orvikctl"), *args])

    def stragglers(self):
        """Processes that carry this run's root in their environment or
        command line: what the bridge started and Chromium's helpers."""
        mine = []
        marker = self.root.encode()
        for entry in os.listdir("/proc"):
            if not entry.isdigit() or int(entry) == os.getpid():
                continue
            try:
                with open("/proc/%s/environ" % entry, "rb") as f:
                    environ = f.read()
                with open("/proc/%s/cmdline" % entry, "rb") as f:
                    cmdline = f.read()
            except OSError:
                continue
            if marker in environ or marker in cmdline:
                mine.append(int(entry))
        return mine

    def close(self):
        # A stopped simulator would hold up the daemon's orderly stop.
        for name in list(self.stalled):
            self.resume(name)
        for name in list(self.processes)[::-1]:
            self.stop(name)
        for pid in self.stragglers():
            try:
                os.kill(pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
        if not os.environ.get("ORVIK_KEEP_TEST_ROOT"):
            shutil.rmtree(self.root, ignore_errors=True)
        else:
            print("The temporary root stays: " + self.root)


def process_state(pid):
    """The state letter of /proc/PID/stat ("T": stopped)."""
    try:
        with open("/proc/%d/stat" % pid) as f:
            stat = f.read()
    except OSError:
        return None
    return stat[stat.rindex(")") + 2]


def wait_for(what, condition, deadline=15.0, on_timeout=None):
    end = time.monotonic() + deadline
    last_error = None
    while time.monotonic() < end:
        try:
            value = condition()
            if value:
                return value
        except Exception as e:  # the page is being redrawn under the query
            last_error = e
        time.sleep(0.1)
    if on_timeout:
        on_timeout()
    raise Failure("%s: not within %.0f s%s" % (what, deadline,
                                               " (%s)" % last_error if last_error else ""))

"""Starts the built program on loopback and speaks HTTP to it, for the black-box tests."""

import hashlib
import json
import os
import re
import resource
import shlex
import shutil
import signal
import socket
import stat
import subprocess
import sys
import queue
import tempfile
import threading
import time
import unittest
from pathlib import Path

# The helpers shared with the window tests, in tests/support; the tests take wait_for from here.
sys.path.insert(0, str(Path(__file__).resolve().parents[1]))
from support.client import ProgramClient  # noqa: E402
from support.waiting import wait_for  # noqa: E402

BIN = os.environ.get("DROPVANE_BIN") or str(Path(__file__).resolve().parents[2] / "build" / "dropvane")
# The run-time checks the program was built with: "", "address" or "thread".
SANITIZER = os.environ.get("DROPVANE_SANITIZE", "")
# The Windows build runs under Wine, through a launcher that hands it the test's environment
# (Wine sets LOCALAPPDATA and its kin from its prefix otherwise).
WINE = os.environ.get("DROPVANE_EMULATOR", "")
LAUNCHER = os.environ.get("DROPVANE_LAUNCHER", "")
# The program under test is the Windows build (file names follow Windows' rules).
WINDOWS = bool(WINE)
# The stand-in for curl and the connector that the Windows build can start (tests/wine/fake_tool.cpp).
FAKE_TOOL = os.environ.get("DROPVANE_FAKE_TOOL", "")
# Wine's wording of the Windows errors the tests meet (Windows words them otherwise: "Access is
# denied.").
WINE_MESSAGES = {5: "Access denied.", 13: "Invalid data.", 112: "Disk full.", 267: "Directory name invalid."}


def native_path(path):
    """`path` as the program reads it: under Wine the Windows form (drive Z: is the Linux root),
    since a Linux path that Wine happens to accept would hide a path bug."""
    if not WINE:
        return str(path)
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def command(*args):
    """The command line that runs the program with `args`."""
    return [WINE, BIN, *args] if WINE else [BIN, *args]


def search_path(folder):
    """A PATH for the program that finds the programs in `folder` first."""
    if WINE:
        return native_path(folder) + ";C:\\windows\\system32;C:\\windows"
    return f"{folder}{os.pathsep}{os.environ['PATH']}"


def write_fake(folder, name, calls, kind, *, out="", err=(), exit=0, probe=None, size=0):
    """Puts into `folder` a program called `name` (with the system's extension) that stands
    in for a real one. Each run saves its arguments and environment in the folder `calls`
    (read them with `recorded_runs`), writes `out` to standard output and the lines `err` to
    standard error, and ends with the code `exit`, or runs until it is ended when `exit` is
    "wait". A run with the argument --doh-url (curl's probe) is of kind "probe" and does what
    the dict `probe` says (its keys out, err and exit) when given. The file is made at
    least `size` bytes long. Returns its path."""
    behaviours = {kind: dict(out=out, err=err, exit=exit)}
    if probe is not None:
        behaviours["probe"] = dict(dict(out="", err=(), exit=0), **probe)
    if WINE:
        path = Path(folder) / f"{name}.exe"
        shutil.copyfile(FAKE_TOOL, path)
        lines = [f"calls={native_path(calls)}", f"kind={kind}"]
        for run_kind, behaviour in behaviours.items():
            lines.append(f"{run_kind}.out={behaviour['out']}")
            lines.extend(f"{run_kind}.err={line}" for line in behaviour["err"])
            lines.append(f"{run_kind}.exit={behaviour['exit']}")
        (Path(folder) / f"{name}.fake").write_text("\n".join(lines) + "\n", encoding="utf-8")
    else:
        path = Path(folder) / name
        script = [
            "#!/bin/sh",
            f"kind={kind}",
            'for a in "$@"; do [ "$a" = --doh-url ] && kind=probe; done' if probe is not None else "",
            f'record={shlex.quote(str(calls))}/"$(date +%s%N).$$.$kind"',
            'env -0 > "$record.env"',
            "for a in \"$@\"; do printf '%s\\0' \"$a\"; done > \"$record.part\"",
            'mv "$record.part" "$record.args"',
        ]
        for run_kind, behaviour in behaviours.items():
            script.append(f"if [ $kind = {run_kind} ]; then")
            script.append(f"  printf %s {shlex.quote(behaviour['out'])}")
            if behaviour["err"]:
                script.append("  printf '%s\\n' " + " ".join(map(shlex.quote, behaviour["err"])) + " >&2")
            script.append("  exec sleep 1000" if behaviour["exit"] == "wait" else f"  exit {behaviour['exit']}")
            script.append("fi")
        path.write_text("\n".join(script) + "\n")
        path.chmod(0o700)
    with open(path, "ab") as program:
        program.truncate(max(size, path.stat().st_size))
    return path


def recorded_runs(calls, kind):
    """The runs of kind `kind` that the fakes of `write_fake` saved in `calls`, in the order
    they started: each with its process id, arguments and environment."""
    runs = []
    for args in sorted(Path(calls).glob(f"*.{kind}.args")):
        env = args.with_suffix(".env").read_bytes().split(b"\0")
        runs.append({
            "pid": int(args.name.split(".")[1]),
            "args": [a.decode() for a in args.read_bytes().split(b"\0")[:-1]],
            "env": dict(e.decode().split("=", 1) for e in env if e),
        })
    return runs


def process_running(pid):
    """True while a Linux process `pid` runs and is not a zombie; a process reaped while its
    entry is read (ESRCH) has ended too."""
    try:
        stat = Path(f"/proc/{pid}/stat").read_text()
    except OSError:
        return False
    return stat[stat.rindex(")") + 2] != "Z"


def arrival_lines(program):
    """A queue of the program's output lines that announce an arrival ("Received: ..."), read as
    they come after its first lines; the start-up lines about addresses are left out."""
    lines = queue.Queue()

    def read():
        for line in program.process.stdout:
            if line.startswith("Received: "):
                lines.put(line.rstrip("\r\n"))

    threading.Thread(target=read, daemon=True).start()
    return lines


def unstored(cause, linux_text, windows_code):
    """A chunk refused because its bytes could not be stored, as `refusal` reads the answer:
    the status, the cause ("disk_full", "write_failed", "save_failed") and the system's words."""
    return (507 if cause == "disk_full" else 500, cause, os_error(linux_text, windows_code).decode())


def refusal(answer):
    """(status, cause, the system's words) of a chunk's answer (status, body) that refuses to store
    it; any other answer as it is."""
    status, body = answer
    try:
        data = json.loads(body)
    except ValueError:
        return answer
    return (status, data["error"], data["detail"]) if isinstance(data, dict) and "error" in data else answer


def os_error(linux_text, windows_code):
    """A system error as the program shows it: `linux_text` ("No space left on device (os error
    28)"), or Windows' error of `windows_code` when the program under test is the Windows build."""
    if WINDOWS:
        return f"{WINE_MESSAGES[windows_code]} (os error {windows_code})".encode()
    return linux_text.encode()


def scaled_load(count, idle=False):
    """How many connections a load case opens (or opens per second): `count`, or less where
    each connection's thread is slow to start: a quarter of it under the thread checker, a
    tenth under Wine (some 5 ms a thread, through Wine's server). Connections that are to be
    held `idle` once all are taken cost Wine nothing more, and are all opened there."""
    if SANITIZER == "thread":
        return count // 4
    return count // 10 if WINE and not idle else count


class Program(ProgramClient):
    """One running copy of the program in headless mode, with its own data and home folders.

    Use as a context manager. `home` holds the data folder ("appdata/Dropvane") and the
    default receive folder ("profile/Downloads/Dropvane")."""

    def __init__(self, *paths, home=None, env=None, args=(), launcher_job=True, wrap=()):
        super().__init__()
        self.wrap = list(wrap)  # a command that runs the program (in a network namespace)
        self.owns_home = home is None
        # Under Wine, False keeps the program out of the launcher's job, which would
        # otherwise end the program's children when the program ends.
        self.launcher_job = launcher_job
        self.home = Path(home or tempfile.mkdtemp(prefix="dropvane-test-"))
        self.paths = [str(p) for p in paths]
        self.extra_env = env or {}
        self.args = list(args)
        self.process = None

    @property
    def data_dir(self):
        return self.home / "appdata" / "Dropvane"

    @property
    def recv_dir(self):
        return self.home / "profile" / "Downloads" / "Dropvane"

    def start(self):
        env = dict(os.environ)
        for name in ("DISPLAY", "WAYLAND_DISPLAY"):
            env.pop(name, None)
        settings = dict(
            LOCALAPPDATA=native_path(self.home / "appdata"),
            USERPROFILE=native_path(self.home / "profile"),
            COMPUTERNAME="TestPC",
        )
        settings.update(self.extra_env)
        args = ["--headless", *self.args, *map(native_path, self.paths)]
        if WINE:
            self.run_id = os.urandom(8).hex()
            env["DROPVANE_TEST_RUN"] = self.run_id
            # Where the launcher notes the program's Windows process id.
            self.id_file = Path(tempfile.gettempdir()) / f"dropvane-{self.run_id}.id"
            env["DROPVANE_CHILD_ID_FILE"] = native_path(self.id_file)
            if not self.launcher_job:
                env["DROPVANE_LAUNCHER_JOB"] = "none"
            env.update({f"DROPVANE_SET_{name}": value for name, value in settings.items()})
            argv = [WINE, LAUNCHER, BIN, *args]
        else:
            env.update(settings)
            argv = [*self.wrap, BIN, *args]
        # The error output goes to a file, never a pipe: nothing reads it while the program runs,
        # and a crash report (under Wine, the debugger's backtrace) must neither block nor be lost.
        self.error_file = tempfile.TemporaryFile()
        self.process = subprocess.Popen(argv, stdout=subprocess.PIPE, stderr=self.error_file, env=env, text=True)
        self.lines = [self.process.stdout.readline().rstrip("\r\n") for _ in range(3)]
        self.pid = self.program_pid() if WINE else self.process.pid
        match = re.fullmatch(r"Dropvane \S+ on port (\d+)", self.lines[0])
        if not match:
            self.stop()
            raise RuntimeError(f"unexpected start-up output: {self.lines!r}, error output: {self.error_output()!r}")
        self.port = int(match.group(1))
        self.desktop_key = re.fullmatch(r"Desktop page: http://127\.0\.0\.1:\d+/a/(\w+)/", self.lines[1]).group(1)
        self.token = (self.data_dir / "token.txt").read_text(encoding="utf-8").strip()
        return self

    def program_pid(self):
        """Under Wine, the Linux process of the program itself (the launcher's child)."""
        found = self.processes(os.path.basename(BIN))
        if not found:
            self.stop(signal.SIGKILL)
            raise RuntimeError("the program's process is not to be found")
        return found[0]

    def processes(self, name):
        """Under Wine, the Linux processes of this run (the program and the children it
        started, which inherit its environment) whose program file is called `name`. Wine
        shows a process's Windows command line, whose first word names the program as its
        parent did: a path, or a bare name that may lack the extension."""
        marker, names = f"DROPVANE_TEST_RUN={self.run_id}".encode(), {name.lower(), name.lower().removesuffix(".exe")}
        found = []
        for entry in Path("/proc").iterdir():
            try:
                argv0 = (entry / "cmdline").read_bytes().split(b"\0")[0].decode(errors="replace")
                if (re.split(r"[\\/]", argv0)[-1].lower() in names
                        and marker in (entry / "environ").read_bytes().split(b"\0")):
                    found.append(int(entry.name))
            except (OSError, ValueError):
                continue
        return found

    def terminate_process(self):
        """Under Wine, ends the program as another Windows program can, with TerminateProcess
        (taskkill /F does that), and returns its exit code."""
        subprocess.run([WINE, "taskkill", "/F", "/PID", self.id_file.read_text().strip()], stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, check=True, timeout=30)
        return self.process.wait(10)

    def stop(self, sig=signal.SIGTERM, timeout=None):
        """Ends the program with `sig` and returns its exit code. Under Wine, where a SIGTERM
        would end the program at once, the request to end comes as Ctrl+C."""
        if timeout is None:
            # A checked build on a busy machine can take seconds just to end.
            timeout = 20 if SANITIZER else 5
        if self.process is None or self.process.poll() is not None:
            return self.process.returncode if self.process else None
        if WINE:
            os.kill(self.pid, signal.SIGKILL if sig == signal.SIGKILL else signal.SIGINT)
        else:
            self.process.send_signal(sig)
        try:
            return self.process.wait(timeout)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
            raise

    def __enter__(self):
        return self.start()

    def error_output(self):
        """What the program (and, under Wine, a debugger started for its crash) wrote to its error
        output so far."""
        self.error_file.seek(0)
        return self.error_file.read().decode(errors="replace")

    def __exit__(self, *exc):
        self.stop()
        self.process.stdout.close()
        if errors := self.error_output():
            print(f"--- the program's error output\n{errors}", file=sys.stderr)
        self.error_file.close()
        if WINE:
            self.id_file.unlink(missing_ok=True)
        if self.owns_home:
            shutil.rmtree(self.home, ignore_errors=True)

    # --- talking to it

    def connect(self, timeout=10):
        return socket.create_connection(("127.0.0.1", self.port), timeout=timeout)

    def raw(self, data, timeout=10, half_close=True):
        """Sends raw bytes on a new connection and returns every byte until the peer closes.
        With `half_close` the sending side is shut once the bytes are out, which a folder
        download that has not begun to send takes for a phone that has gone."""
        with self.connect(timeout) as sock:
            sock.sendall(data)
            if half_close:
                sock.shutdown(socket.SHUT_WR)
            return read_all(sock)

    def ping_ok(self, within=1.0):
        """True when "/__ping" answers "dropvane" within `within` seconds."""
        try:
            status, _, body = self.get("/__ping", timeout=within)
            return status == 200 and body == b"dropvane"
        except OSError:
            return False

    def uploads(self):
        """The uploads the desktop page lists, by id."""
        return {entry["id"]: entry for entry in self.state()["ups"]}

    def queues(self, sock):
        """The program's end of the connection `sock`: the bytes it has not yet read and the
        bytes it has sent that the peer has not taken, as the kernel counts them; None before
        the connection shows."""
        ours = sock.getsockname()[1]
        for table in ("/proc/net/tcp", "/proc/net/tcp6"):
            for line in Path(table).read_text().splitlines()[1:]:
                fields = line.split()
                local, remote = (int(address.rsplit(":", 1)[1], 16) for address in fields[1:3])
                if (local, remote) == (self.port, ours):
                    unsent, unread = (int(count, 16) for count in fields[4].split(":"))
                    return {"unread": unread, "unsent": unsent}
        return None

    def has_read_all_of(self, sock):
        """Whether the program has read every byte sent to it on `sock`."""
        queues = self.queues(sock)
        return queues is not None and queues["unread"] == 0

    def thread_count(self):
        return int(re.search(r"^Threads:\s+(\d+)", Path(f"/proc/{self.pid}/status").read_text(), re.M).group(1))

    def fd_count(self):
        return len(os.listdir(f"/proc/{self.pid}/fd"))


class SteadyProgramCase(unittest.TestCase):
    """Cases against one program that the class shares. After every case the program must be
    as it was: running, answering "/__ping" within a second, back to the threads and
    descriptors it had when idle, and with nothing changed in its home folder outside the
    receive folder."""

    program = None

    @classmethod
    def use_program(cls, program):
        """Starts `program` for the class's cases; it ends after the last one."""
        soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
        resource.setrlimit(resource.RLIMIT_NOFILE, (min(hard, 8192), hard))
        cls.program = program.start()
        cls.addClassCleanup(program.__exit__, None, None, None)
        # The first upload would make it, and its parents: made here, they are there before every case.
        program.recv_dir.mkdir(parents=True, exist_ok=True)
        # The first connection's thread may bring helpers of its own (the thread checker's).
        program.ping_ok()
        time.sleep(0.3)
        cls.idle_threads, cls.idle_fds = program.thread_count(), program.fd_count()

    def setUp(self):
        # A library's helper thread ends by itself some seconds after the start: count from
        # whichever is lower.
        self.threads_before = min(self.idle_threads, self.program.thread_count())
        self.outside_before = self.outside_receive_folder()

    def tearDown(self):
        self.assert_steady()

    def outside_receive_folder(self):
        entries = tree_snapshot(self.program.home, leave_out=self.program.recv_dir)
        # The record of received files grows with every file a case stores.
        entries.pop(str(self.program.data_dir / "received.jsonl"), None)
        return entries

    def assert_steady(self):
        program = self.program
        self.assertIsNone(program.process.poll(), "the program is running")
        self.assertTrue(wait_for(lambda: program.thread_count() <= self.threads_before, timeout=20),
                        f"threads: {program.thread_count()}, before: {self.threads_before}")
        self.assertTrue(wait_for(lambda: program.fd_count() <= self.idle_fds, timeout=20),
                        f"descriptors: {program.fd_count()}, idle: {self.idle_fds}")
        # Once the connections of the case have ended (under Wine, ending 2,000 threads
        # takes its server some seconds).
        self.assertTrue(program.ping_ok(within=1.0), '"/__ping" answers within a second')
        self.assertEqual(self.outside_receive_folder(), self.outside_before,
                         "nothing changed outside the receive folder")


def tree_snapshot(root, leave_out=None):
    """Every entry under `root` but the folder `leave_out` and what it holds, by path: its kind
    and permissions, and for a file its size, time of change and (when small) content digest,
    for a symbolic link its target."""
    entries = {}
    for folder, dirs, files in os.walk(root):
        dirs[:] = [d for d in dirs if leave_out is None or Path(folder, d) != Path(leave_out)]
        for name in dirs + files:
            path = Path(folder, name)
            info = path.lstat()
            if stat.S_ISLNK(info.st_mode):
                entries[str(path)] = ("link", os.readlink(path))
            elif stat.S_ISDIR(info.st_mode):
                entries[str(path)] = ("folder", info.st_mode)
            else:
                digest = hashlib.sha256(path.read_bytes()).hexdigest() if info.st_size <= 1 << 20 else None
                entries[str(path)] = ("file", info.st_mode, info.st_size, info.st_mtime_ns, digest)
    return entries


def read_all(sock):
    chunks = []
    while True:
        try:
            chunk = sock.recv(65536)
        except ConnectionResetError:
            break
        if not chunk:
            break
        chunks.append(chunk)
    return b"".join(chunks)


def split_response(raw):
    """(status, headers dict with lower-case names, body) of one raw HTTP response."""
    head, _, body = raw.partition(b"\r\n\r\n")
    lines = head.decode("latin-1").split("\r\n")
    status = int(lines[0].split()[1])
    headers = {}
    for line in lines[1:]:
        name, _, value = line.partition(":")
        headers[name.strip().lower()] = value.strip()
    return status, headers, body

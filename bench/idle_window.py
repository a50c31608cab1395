"""The open window at rest: the program with its window on a private X display, the desktop
page in it polling the state every 800 ms, nothing else happening. Prints the CPU the program
itself and its web view's processes take over a stretch of SECONDS (default 60), as a share
of one core:
    python3 bench/idle_window.py [SECONDS]
BASELINE_BIN names a second build, measured the same way right after the first (before and
after). Build first; DROPVANE_BIN names another build. The state answer
draws the QR code of the same-network link, so the machine needs a network address.
"""

import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "tests" / "support"))
from display import Display  # noqa: E402

ROOT = Path(__file__).resolve().parent.parent
HZ = os.sysconf("SC_CLK_TCK")


def ticks(pid):
    """CPU ticks of a process (its threads included) and of each of its descendants, by name."""
    table = {}
    for entry in Path("/proc").iterdir():
        if not entry.name.isdigit():
            continue
        try:
            stat = (entry / "stat").read_text()
        except OSError:
            continue
        name = stat[stat.index("(") + 1:stat.rindex(")")]
        fields = stat[stat.rindex(")") + 2:].split()
        table[int(entry.name)] = (int(fields[1]), name, int(fields[11]) + int(fields[12]))
    sums = {}
    for number, (_, name, used) in table.items():
        up = number
        while up > 1 and up in table and up != pid:
            up = table[up][0]
        if up == pid:
            key = "program" if number == pid else "web view"
            sums[key] = sums.get(key, 0) + used
    return sums


def start(binary, home, display):
    env = display.env()
    for name in ("XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME"):
        env.pop(name, None)
    (home / "home").mkdir(parents=True)
    env.update(HOME=str(home / "home"), LOCALAPPDATA=str(home / "appdata"), USERPROFILE=str(home / "profile"))
    return subprocess.Popen([binary], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def main():
    # Ended from outside, it still ends what it started.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(1))
    seconds = float(sys.argv[1]) if len(sys.argv) > 1 else 60
    builds = [("this build", os.environ.get("DROPVANE_BIN", str(ROOT / "build" / "dropvane")))]
    if os.environ.get("BASELINE_BIN"):
        builds.append(("baseline build", os.environ["BASELINE_BIN"]))
    work = Path(tempfile.mkdtemp(prefix="dropvane-idle-"))
    rows = []
    try:
        with Display() as display:
            for index, (label, binary) in enumerate(builds):
                program = start(binary, work / str(index), display)
                try:
                    # The web view starts, loads the page and settles.
                    time.sleep(15)
                    if program.poll() is not None:
                        raise SystemExit(f"the {label} ended early with {program.returncode}")
                    before = ticks(program.pid)
                    time.sleep(seconds)
                    after = ticks(program.pid)
                finally:
                    program.terminate()
                    try:
                        program.wait(10)
                    except subprocess.TimeoutExpired:
                        program.kill()
                        program.wait()
                for key in ("program", "web view"):
                    share = 100 * (after.get(key, 0) - before.get(key, 0)) / HZ / seconds
                    goal = "≤ 0.5" if key == "program" else "–"
                    met = ("yes" if share <= 0.5 else "**no**") if key == "program" else "–"
                    rows.append(f"| {key}, {label} | {share:.2f} | {goal} | {met} |")
    finally:
        shutil.rmtree(work, ignore_errors=True)
    print(f"| Figure ({seconds:.0f} s, window open and idle) | CPU, % of one core | Goal | Met |")
    print("|---|---:|---|---|")
    print("\n".join(rows))


if __name__ == "__main__":
    main()

#!/usr/bin/env bash
# Cross-builds the Windows program and runs its unit and black-box tests under Wine, in a
# Wine prefix of this run's own. Arguments go to ctest (for example -R routing).
set -uo pipefail
cd "$(dirname "$0")/.."
bash scripts/build-windows.sh >/dev/null || exit 1
cmake --build --preset windows -j2 || exit 1

wine_dir=/usr/lib/wine
export WINEPREFIX="$PWD/build-windows/wine-prefix"
export WINEDEBUG=-all
# Else Wine writes menu entries into the Linux user's folders.
export WINEDLLOVERRIDES=winemenubuilder.exe=d
"$wine_dir/wineserver" -k >/dev/null 2>&1
rm -rf "$WINEPREFIX"
# The server and Wine's own services keep the output of the first Wine process they see:
# started here with /dev/null, they never hold a test's pipe open. The prefix is made first
# (its server ends with it), then a server that stays: a start without one takes seconds.
"$wine_dir/wine64" wineboot --init </dev/null >/dev/null 2>&1
# Windows without a display, for the unit tests that make some; the window's own tests, which
# draw on a private X display, take this setting out of their copy of the prefix.
"$wine_dir/wine64" reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d null /f </dev/null >/dev/null 2>&1
# A program that crashes is ended at once with a backtrace on its error output, where Wine's
# debugger would otherwise wait for a click in a crash dialog that no one sees.
"$wine_dir/wine64" reg add 'HKCU\Software\Wine\WineDbg' /v ShowCrashDialog /t REG_DWORD /d 0 /f </dev/null >/dev/null 2>&1
"$wine_dir/wineserver" -w
"$wine_dir/wineserver" -p </dev/null >/dev/null 2>&1
"$wine_dir/wine64" wineboot </dev/null >/dev/null 2>&1
# The desktop's process (explorer.exe) is started by the first process that makes a window and
# keeps that process's error output; it lives while any window does. Held here by a window of
# no test's, it holds no test's pipe open (else that test waits for the run's last window).
"$wine_dir/wine64" notepad.exe </dev/null >/dev/null 2>&1 &
desktop_keeper=$!

ctest --preset windows "$@"
status=$?
kill "$desktop_keeper" 2>/dev/null
"$wine_dir/wineserver" -k >/dev/null 2>&1
exit "$status"

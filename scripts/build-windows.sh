#!/usr/bin/env bash
# Cross-builds Dropvane for Windows x86-64 into build-windows/: dropvane.exe (statically
# linked: it needs nothing beside it but the system's DLLs) and a zip to ship. Everything comes from Debian's packages: the mingw-w64 compilers and zlib, the
# Boost and nlohmann-json headers, GoogleTest's sources, and libqrencode's source package,
# which is cross-built here once and kept in build-windows/deps.
set -euo pipefail
cd "$(dirname "$0")/.."
root="$PWD"
bash scripts/install-deps.sh --windows

build="$root/build-windows"
deps="$build/deps"
toolchain="$root/cmake/mingw-w64.cmake"
mkdir -p "$deps"

# Boost and nlohmann-json: a folder with just these two, never the whole /usr/include.
mkdir -p "$deps/headers"
ln -sfn /usr/include/boost "$deps/headers/boost"
ln -sfn /usr/include/nlohmann "$deps/headers/nlohmann"

# A deb-src entry for the archive that serves the machine's own libqrencode: a copy of its
# deb entry, so it keeps that entry's options (its signing key among them).
qrencode_sources() {
  if [ -z "$(apt-cache showsrc qrencode 2>/dev/null)" ]; then
    local uri
    uri="$(apt-cache policy libqrencode4 | awk '$1 ~ /^[0-9]+$/ && $2 ~ /^https?:/ {print $2; exit}')"
    [ -n "$uri" ] || { echo "no archive serves libqrencode4" >&2; return 1; }
    local entries
    entries="$(python3 - "$uri" <<'EOF'
import glob, re, sys
uri = sys.argv[1].rstrip("/")
for name in glob.glob("/etc/apt/sources.list.d/*.sources"):
    for stanza in open(name).read().split("\n\n"):
        lines = [l for l in stanza.splitlines() if l.strip() and not l.startswith("#")]
        fields = {l.split(":", 1)[0]: l.split(":", 1)[1].split() for l in lines if ":" in l and not l[0].isspace()}
        if "deb" in fields.get("Types", []) and uri in [u.rstrip("/") for u in fields.get("URIs", [])]:
            print("\n".join("Types: deb-src" if l.startswith("Types:") else l for l in lines) + "\n")
for name in ["/etc/apt/sources.list"] + glob.glob("/etc/apt/sources.list.d/*.list"):
    try:
        text = open(name).read()
    except OSError:
        continue
    for line in text.splitlines():
        if re.match(r"deb\s", line) and uri in [w.rstrip("/") for w in line.split()]:
            print("Sources-List-Line: " + line)
EOF
)"
    local sudo=""
    [ "$(id -u)" -eq 0 ] || sudo="sudo"
    local stanzas lines
    stanzas="$(grep -v '^Sources-List-Line: ' <<<"$entries" || true)"
    lines="$(sed -n 's/^Sources-List-Line: deb/deb-src/p' <<<"$entries")"
    [ -n "$stanzas$lines" ] || { echo "no apt entry names $uri" >&2; return 1; }
    [ -z "$stanzas" ] || $sudo tee /etc/apt/sources.list.d/dropvane-deb-src.sources <<<"$stanzas" >/dev/null
    [ -z "$lines" ] || $sudo tee /etc/apt/sources.list.d/dropvane-deb-src.list <<<"$lines" >/dev/null
    $sudo apt-get -o DPkg::Lock::Timeout=900 update -qq
  fi
  rm -rf "$deps/src/qrencode"
  mkdir -p "$deps/src/qrencode"
  cd "$deps/src/qrencode"
  # The archive may lack the Debian part of the package; the upstream tarball alone,
  # checked against the package's description, is then what gets built.
  apt-get source --download-only qrencode >/dev/null 2>&1 || true
  local dsc
  dsc="$(ls ./*.dsc)"
  if ls ./*.debian.tar.* >/dev/null 2>&1; then
    dpkg-source --no-check -x "$dsc" source >/dev/null
  else
    local tarball sum
    tarball="$(ls ./*.orig.tar.*)"
    sum="$(sed -n '/^Checksums-Sha256:/,/^[^ ]/p' "$dsc" | awk -v f="${tarball#./}" '$3 == f {print $1}')"
    echo "$sum  $tarball" | sha256sum --check --quiet
    mkdir source
    tar -xf "$tarball" -C source --strip-components=1
  fi
  cd "$root"
}

if [ ! -f "$deps/lib/libqrencode.a" ]; then
  qrencode_sources
  cmake -S "$deps/src/qrencode/source" -B "$deps/src/qrencode/build" -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$deps" -DBUILD_SHARED_LIBS=OFF -DWITH_TOOLS=OFF \
    -DWITH_TESTS=OFF -Wno-dev >/dev/null
  cmake --build "$deps/src/qrencode/build" -j2 >/dev/null
  cmake --install "$deps/src/qrencode/build" >/dev/null
fi

if [ ! -f "$deps/lib/libgtest.a" ]; then
  cmake -S /usr/src/googletest -B "$deps/src/googletest" -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$deps" -Dgtest_disable_pthreads=OFF >/dev/null
  cmake --build "$deps/src/googletest" -j2 >/dev/null
  cmake --install "$deps/src/googletest" >/dev/null
fi

# The preset names the toolchain and the folder of dependencies above.
cmake --preset windows >/dev/null
cmake --build "$build" -j2 --target dropvane installer

# What ships: the program without its debugging information.
version="$(sed -n 's/^project(dropvane VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)"
package="$build/package/Dropvane"
rm -rf "$build/package"
mkdir -p "$package"
x86_64-w64-mingw32-strip -o "$package/dropvane.exe" "$build/dropvane.exe"
rm -f "$build/dropvane-$version-windows-x86_64.zip"
(cd "$build/package" && zip -qr "$build/dropvane-$version-windows-x86_64.zip" Dropvane)
echo "built $build/dropvane.exe and $build/dropvane-$version-windows-x86_64.zip"

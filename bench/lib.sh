# Shared by the benchmark scripts (sourced, not run): a scratch folder, the processes a
# script starts (and ends, by their ids, when it exits), the program and nginx on loopback,
# medians, and the rows of the result table.
#
# A script adds rows with `row`; `print_rows` shows them as a Markdown table. When
# BENCH_ROWS names a file, the rows are appended to it too (bench/all.sh gathers them).

bench_root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
bench_bin="${DROPVANE_BIN:-$bench_root/build/dropvane}"
bench_work="$(mktemp -d)"
bench_rows="$bench_work/rows"
: >"$bench_rows"
bench_pids=()

bench_cleanup() {
  local pid
  for pid in "${bench_pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${bench_pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$bench_work"
}
trap bench_cleanup EXIT

median() { sort -g | awk '{a[NR] = $1} END {print (NR % 2) ? a[(NR + 1) / 2] : (a[NR / 2] + a[NR / 2 + 1]) / 2}'; }
free_port() { python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'; }
now() { date +%s.%N; }
seconds_since() { awk -v a="$1" -v b="$(now)" 'BEGIN {print b - a}'; }
mib_per_s() { awk -v bytes="$1" -v s="$2" 'BEGIN {printf "%.0f", bytes / 1048576 / s}'; }

# Memory of a process in MiB: its resident size now, and the most it has held since the
# last reset_peak (the kernel's VmHWM).
rss_mib() { awk '/^VmRSS:/ {printf "%.1f", $2 / 1024}' "/proc/$1/status"; }
peak_rss_mib() { awk '/^VmHWM:/ {printf "%.1f", $2 / 1024}' "/proc/$1/status"; }
reset_peak() { echo 5 >"/proc/$1/clear_refs"; }

# A path as the Windows build reads it under Wine (drive Z: is the Linux root).
windows_path() { local path="${1//\//\\}"; echo "Z:$path"; }

# start_program PATH...: the program (program_bin if set, else DROPVANE_BIN or the build)
# headless with its own data and home folders under the scratch folder, sharing PATHs.
# When program_emulator names Wine, the program is the Windows build, started through
# program_launcher (tests/wine/launcher.cpp), which hands it the variables Wine would set
# from its prefix. Sets program_pid (the Linux process of the program itself),
# program_port, program_token, program_key (the desktop page's key) and program_home.
start_program() {
  local bin="${program_bin:-$bench_bin}"
  if [ ! -f "$bin" ]; then
    echo "no program at $bin: build it first (cmake --build build --target dropvane)" >&2
    exit 1
  fi
  program_home="$bench_work/home.$RANDOM"
  mkdir -p "$program_home"
  if [ -n "${program_emulator:-}" ]; then
    local run_id="$RANDOM$RANDOM$RANDOM" paths=() path
    for path in "$@"; do paths+=("$(windows_path "$path")"); done
    DROPVANE_TEST_RUN="$run_id" DROPVANE_SET_LOCALAPPDATA="$(windows_path "$program_home/appdata")" \
      DROPVANE_SET_USERPROFILE="$(windows_path "$program_home/profile")" \
      "$program_emulator" "$program_launcher" "$bin" --headless "${paths[@]}" >"$program_home/out" 2>&1 &
    bench_pids+=("$!")
  else
    LOCALAPPDATA="$program_home/appdata" USERPROFILE="$program_home/profile" \
      "$bin" --headless "$@" >"$program_home/out" 2>&1 &
    program_pid=$!
    bench_pids+=("$program_pid")
  fi
  for _ in $(seq 100); do grep -q '^Same network' "$program_home/out" 2>/dev/null && break; sleep 0.1; done
  # The Windows build ends its lines with CR LF.
  program_port=$(tr -d '\r' <"$program_home/out" | sed -n 's/^Dropvane .* on port \([0-9]*\)$/\1/p')
  program_key=$(tr -d '\r' <"$program_home/out" | sed -n 's|^Desktop page: http://127\.0\.0\.1:[0-9]*/a/\([A-Za-z0-9]*\)/$|\1|p')
  program_token=$(cat "$program_home/appdata/Dropvane/token.txt")
  [ -n "$program_port" ] || { echo "the program did not start:" >&2; cat "$program_home/out" >&2; exit 1; }
  if [ -n "${program_emulator:-}" ]; then
    # The launcher's child: the process of this run whose command line names the program.
    local entry name
    name="$(basename "$bin")"
    program_pid=""
    for entry in /proc/[0-9]*; do
      if tr '\0' '\n' 2>/dev/null <"$entry/cmdline" | head -n1 | grep -qiF "$name" &&
        tr '\0' '\n' 2>/dev/null <"$entry/environ" | grep -qxF "DROPVANE_TEST_RUN=$run_id"; then
        program_pid="${entry#/proc/}"
      fi
    done
    [ -n "$program_pid" ] || { echo "the program's process is not to be found" >&2; exit 1; }
  fi
}

# start_nginx SERVER_DIRECTIVES: nginx on a loopback port with the given directives in
# its one server block, tuned as a fair peer (sendfile on, tcp_nopush off, no access log).
# Sets nginx_port, nginx_pid and nginx_dir (its scratch folder).
start_nginx() {
  nginx_dir="$bench_work/nginx.$RANDOM"
  mkdir -p "$nginx_dir/html" "$nginx_dir/body"
  nginx_port=$(free_port)
  # Workers of a master started as root would run as another user, which cannot read
  # the scratch folder.
  local user=""
  [ "$(id -u)" = 0 ] && user="user root;"
  cat >"$nginx_dir/nginx.conf" <<CONF
$user
worker_processes auto;
pid $nginx_dir/nginx.pid;
error_log $nginx_dir/error.log;
events { worker_connections 4096; }
http {
  access_log off;
  sendfile on;
  tcp_nopush off;
  keepalive_requests 1000000;
  client_body_temp_path $nginx_dir/body;
  proxy_temp_path $nginx_dir;
  fastcgi_temp_path $nginx_dir;
  uwsgi_temp_path $nginx_dir;
  scgi_temp_path $nginx_dir;
  server {
    listen 127.0.0.1:$nginx_port;
    root $nginx_dir/html;
    $1
  }
}
CONF
  nginx -c "$nginx_dir/nginx.conf" -g 'daemon off;' &
  nginx_pid=$!
  bench_pids+=("$nginx_pid")
  for _ in $(seq 50); do
    curl -s -o /dev/null "http://127.0.0.1:$nginx_port/" && return
    sleep 0.1
  done
  echo "nginx did not start:" >&2
  cat "$nginx_dir/error.log" >&2
  exit 1
}

# row FIGURE DROPVANE [COMPARATOR COMPARATOR_VALUE] [GOAL]
# GOAL: "ratio>=X" (Dropvane / comparator at least X), "ratio>X", "max=X" (Dropvane's
# figure at most X) or empty for a figure shown for information.
row() {
  printf '%s\t%s\t%s\t%s\t%s\n' "$1" "$2" "${3:--}" "${4:--}" "${5:-}" >>"$bench_rows"
  if [ -n "${BENCH_ROWS:-}" ]; then
    printf '%s\t%s\t%s\t%s\t%s\n' "$1" "$2" "${3:--}" "${4:--}" "${5:-}" >>"$BENCH_ROWS"
  fi
}

# print_rows [FILE]: the rows as a Markdown table with the ratio and whether each goal is met.
print_rows() {
  awk -F'\t' '
    function goal_text(g) {
      if (g ~ /^ratio>=/) return "≥ " substr(g, 8) "×"
      if (g ~ /^ratio>/) return "> " substr(g, 7) "×"
      if (g ~ /^max=/) return "≤ " substr(g, 5)
      return "–"
    }
    function met(g, ours, ratio) {
      if (g ~ /^ratio>=/) return ratio >= substr(g, 8) + 0 ? "yes" : "**no**"
      if (g ~ /^ratio>/) return ratio > substr(g, 7) + 0 ? "yes" : "**no**"
      if (g ~ /^max=/) return ours + 0 <= substr(g, 5) + 0 ? "yes" : "**no**"
      return "–"
    }
    BEGIN {
      print "| Figure | Dropvane | Comparator | Comparator'"'"'s | Ratio | Goal | Met |"
      print "|---|---:|---|---:|---:|---|---|"
    }
    {
      ratio = ($4 != "-" && $4 + 0 != 0) ? sprintf("%.2f", $2 / $4) : "–"
      printf "| %s | %s | %s | %s | %s | %s | %s |\n", $1, $2, ($3 == "-" ? "–" : $3), ($4 == "-" ? "–" : $4),
        ratio, goal_text($5), met($5, $2, ratio + 0)
    }' "${1:-$bench_rows}"
}

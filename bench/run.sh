#!/usr/bin/env bash
# Prints the project's throughput figures side by side with nginx on the same machine:
#   bash bench/run.sh [runs]        (default 3 runs each; medians are shown)
# Everything runs on loopback. Build first (scripts/run.sh or scripts/test.sh).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
bin="${DROPVANE_BIN:-$root/build/dropvane}"
runs="${1:-3}"
work="$(mktemp -d)"
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }

# --- the program
mkdir -p "$work/home"
LOCALAPPDATA="$work/home/appdata" USERPROFILE="$work/home/profile" "$bin" --headless >"$work/out" 2>&1 &
pids+=($!)
for _ in $(seq 50); do grep -q "Same network" "$work/out" 2>/dev/null && break; sleep 0.1; done
port=$(sed -n 's/.* on port \([0-9]*\)$/\1/p' "$work/out")

# --- nginx with a 9-byte file, tuned as a fair peer: sendfile, no access log
nginx_port=$(free_port)
mkdir -p "$work/nginx/html/__ping"
printf dropvane > "$work/nginx/html/ping.txt"
cat > "$work/nginx/nginx.conf" <<CONF
worker_processes auto;
pid $work/nginx/nginx.pid;
error_log $work/nginx/error.log;
events { worker_connections 4096; }
http {
  access_log off;
  sendfile on;
  tcp_nopush off;
  keepalive_requests 1000000;
  client_body_temp_path $work/nginx;
  proxy_temp_path $work/nginx;
  fastcgi_temp_path $work/nginx;
  uwsgi_temp_path $work/nginx;
  scgi_temp_path $work/nginx;
  server {
    listen 127.0.0.1:$nginx_port;
    root $work/nginx/html;
    location = /__ping { default_type text/plain; alias $work/nginx/html/ping.txt; }
  }
}
CONF
nginx -c "$work/nginx/nginx.conf" -g 'daemon off;' &
pids+=($!)
sleep 0.5

# wrk's requests per second and p99 latency (in ms) of one run.
wrk_run() {
  local out
  out=$(wrk -t2 -c64 -d8s --latency "$@")
  local rps p99
  rps=$(awk '/^Requests\/sec:/ {print $2}' <<<"$out")
  p99=$(awk '$1 == "99%" {v=$2; if (v ~ /us$/) {sub(/us$/,"",v); v/=1000} else if (v ~ /ms$/) {sub(/ms$/,"",v)} else if (v ~ /s$/) {sub(/s$/,"",v); v*=1000}; print v}' <<<"$out")
  echo "$rps $p99"
}

median() { sort -g | awk '{a[NR]=$1} END {print (NR%2) ? a[(NR+1)/2] : (a[NR/2]+a[NR/2+1])/2}'; }

measure() {
  local rps=() p99=()
  for _ in $(seq "$runs"); do
    read -r r p < <(wrk_run "$@")
    rps+=("$r"); p99+=("$p")
  done
  echo "$(printf '%s\n' "${rps[@]}" | median) $(printf '%s\n' "${p99[@]}" | median)"
}

read -r ours_rps ours_p99 < <(measure "http://127.0.0.1:$port/__ping")
read -r nginx_rps nginx_p99 < <(measure "http://127.0.0.1:$nginx_port/__ping")
# The desktop page's poll: a LAN address lookup, the QR codes and the JSON, as the window asks for it.
key=$(sed -n 's|^Desktop page: http://127\.0\.0\.1:[0-9]*/a/\([A-Za-z0-9]*\)/$|\1|p' "$work/out")
read -r state_rps state_p99 < <(measure "http://127.0.0.1:$port/a/$key/state" -H "Host: 127.0.0.1:$port")

echo
echo "Machine: $(nproc) cores, $(awk -F': ' '/model name/ {print $2; exit}' /proc/cpuinfo); medians of $runs runs"
printf '%-44s %14s %14s %8s\n' "Measure" "Dropvane" "nginx" "ratio"
printf '%-44s %14.0f %14.0f %8.2f\n' "/__ping requests/s (wrk -t2 -c64 -d8s)" "$ours_rps" "$nginx_rps" \
  "$(awk -v a="$ours_rps" -v b="$nginx_rps" 'BEGIN {print a/b}')"
printf '%-44s %14.2f %14.2f %8.2f\n' "/__ping p99 latency, ms" "$ours_p99" "$nginx_p99" \
  "$(awk -v a="$ours_p99" -v b="$nginx_p99" 'BEGIN {print a/b}')"
printf '%-44s %14.0f %14s %8s\n' "desktop \"state\" requests/s (same wrk)" "$state_rps" "-" "-"
printf '%-44s %14.2f %14s %8s\n' "desktop \"state\" p99 latency, ms" "$state_p99" "-" "-"
if grep -q '^Same network: none' "$work/out"; then
  echo "(no same-network link here: the state answers carried no QR code)"
fi

#!/usr/bin/env bash
# What the door in front of the phone routes costs: the phone's list ("api/list") asked by an
# allowed phone of a program run with --ask, beside the same list of a program that lets any
# phone with the link in, with wrk on loopback:
#   bash bench/access.sh [ROUNDS]        (default 3 rounds, alternating; medians are shown)
# Build first (scripts/run.sh or scripts/test.sh); DROPVANE_BIN names another build.
set -euo pipefail
source "$(dirname "$0")/lib.sh"
rounds="${1:-3}"

start_program
open_port=$program_port open_token=$program_token
start_program --ask
# The phone asks (and is given its identity), the computer allows it.
identity=$(curl -s -D - -o /dev/null "http://127.0.0.1:$program_port/$program_token/api/access" |
  sed -n 's/^[Ss]et-[Cc]ookie: dv_phone=\([A-Za-z0-9]*\);.*/\1/p')
request=$(curl -s -H "Host: 127.0.0.1:$program_port" "http://127.0.0.1:$program_port/a/$program_key/state" |
  python3 -c 'import json, sys; print(json.load(sys.stdin)["access"]["requests"][0]["id"])')
curl -s -X POST -H "Host: 127.0.0.1:$program_port" "http://127.0.0.1:$program_port/a/$program_key/allow?id=$request" >/dev/null
cookie="Cookie: dv_phone=$identity"
[ "$(curl -s -o /dev/null -w '%{http_code}' -H "$cookie" "http://127.0.0.1:$program_port/$program_token/api/list")" = 200 ] ||
  { echo "the allowed phone is not let in" >&2; exit 1; }

wrk_rps() { wrk -t2 -c32 -d8s "$@" | awk '/^Requests\/sec:/ {print $2}'; }
asking=() open=()
for _ in $(seq "$rounds"); do
  asking+=("$(wrk_rps -H "$cookie" "http://127.0.0.1:$program_port/$program_token/api/list")")
  open+=("$(wrk_rps "http://127.0.0.1:$open_port/$open_token/api/list")")
done
row '"api/list" requests/s, an allowed phone of --ask (wrk -t2 -c32 -d8s)' \
  "$(printf '%s\n' "${asking[@]}" | median | xargs printf '%.0f')" \
  'without asking' "$(printf '%s\n' "${open[@]}" | median | xargs printf '%.0f')" 'ratio>=0.9'
print_rows

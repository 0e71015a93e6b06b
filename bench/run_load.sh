#!/usr/bin/env bash
# The load benchmark: builds a Release server, starts it on loopback for each workload, drives
# it and prints figures (key=value lines, then a summary table). Never part of CI.
#
#   bench/run_load.sh                 # every workload
#   bench/run_load.sh relay seat      # only some: relay open seat storm idle memory login
#
# Environment: BUILD_DIR (default build-bench), SEAT_CLIENTS (default 1000), DURATION (measured seconds per relay run,
# default 5), PORT (default 29876), VELQUAR_YARDSTICKS (a copy of the yardstick folder with
# fanout.c, relay_ref.py, loadgen.cpp; default ../shared/bench when present).
#
# The relay workloads (closed and open loop) use the yardsticks' load generator `loadgen` as it
# is, and run the same load against `fanout` (a bare epoll relay) and `relay_ref.py` (a plain
# Python relay) in the same run, so that every figure is printed beside theirs. Without the
# yardsticks those workloads are skipped; the rest uses only this project's own tools.
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build-bench}
duration=${DURATION:-5}
port=${PORT:-29876}
yport=$((port + 1))
workloads=${*:-relay open seat storm idle memory login}
want() { [[ " $workloads " == *" $1 "* ]]; }

yard_src=${VELQUAR_YARDSTICKS:-}
if [[ -z $yard_src && -f $root/../shared/bench/loadgen.cpp ]]; then yard_src=$root/../shared/bench; fi
if [[ -z $yard_src && -f /work/shared/bench/loadgen.cpp ]]; then yard_src=/work/shared/bench; fi

# 10,000 idle connections need as many descriptors on both ends.
ulimit -Hn 1048576 2>/dev/null || true
ulimit -n "$(ulimit -Hn)" 2>/dev/null || true
if (( $(ulimit -n) < 10100 )); then echo "note: descriptor limit $(ulimit -n); the idle workload needs 10,100" >&2; fi

launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DVELQUAR_BENCH=ON -DVELQUAR_TESTS=OFF "${launcher[@]}" >/dev/null
cmake --build "$build" -j2 --target velquar_server velquar_clients event_memory_bench >/dev/null || exit 1
clients=$build/velquar_clients

work=$(mktemp -d /tmp/velquar-bench.XXXXXX)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null; done
  for p in "${pids[@]}"; do wait "$p" 2>/dev/null; done
  rm -rf "$work"
}
trap cleanup EXIT

yard=""
if [[ -n $yard_src ]]; then
  yard=/tmp/velquar-yardsticks
  # A copy, built there; a source that already is the copy is used as it is.
  if [[ $(realpath "$yard_src") != "$yard" ]]; then rm -rf "$yard" && cp -r "$yard_src" "$yard"; fi
  make -s -C "$yard" fanout loadgen >/dev/null || yard=""
fi
[[ -z $yard ]] && echo "note: no yardsticks found; the relay workloads are skipped" >&2

declare -A fig  # figures for the summary
say() { echo "$1=$2"; fig[$1]=$2; }
key() { sed -n "s/^$1=//p" "$2" | head -1; }

# ---- servers -----------------------------------------------------------------------------------

server_pid=""
start_velquar() {  # extra server options
  local dir=$work/run.$RANDOM$RANDOM
  mkdir -p "$dir"
  cp "$build/velquar_server" "$dir/"
  "$dir/velquar_server" -H 127.0.0.1 -p "$port" -P 4 -r 100000 -i 600000 -t 600000 --scrambler random \
    --no-replay "$@" >"$dir/stdout" 2>&1 &
  server_pid=$!
  pids+=("$server_pid")
  server_dir=$dir
  for _ in $(seq 100); do
    (exec 3<>/dev/tcp/127.0.0.1/$port) 2>/dev/null && return 0
    sleep 0.1
  done
  echo "server did not start:" >&2; cat "$dir/stdout" >&2; exit 1
}
start_yardstick() {  # fanout | relay_ref
  if [[ $1 == fanout ]]; then
    "$yard/fanout" -p "$yport" -g 4 -t 900 2>"$work/$1.log" &
  else
    python3 "$yard/relay_ref.py" -p "$yport" -g 4 -t 900 2>"$work/$1.log" &
  fi
  server_pid=$!
  pids+=("$server_pid")
  for _ in $(seq 50); do grep -q listening "$work/$1.log" && return 0; sleep 0.1; done
  echo "$1 did not start" >&2; exit 1
}
stop_server() {
  kill -TERM "$server_pid" 2>/dev/null
  wait "$server_pid" 2>/dev/null
  server_pid=""
}
ticks() { awk '{ print $14 + $15 }' "/proc/$1/stat"; }
hz=$(getconf CLK_TCK)

# One relay run: $1 server kind (velquar|fanout|relay_ref), $2 label, rest loadgen options.
relay_run() {
  local kind=$1 label=$2; shift 2
  local p=$yport mode=raw extra=()
  if [[ $kind == velquar ]]; then
    start_velquar -c 0
    p=$port mode=velquar extra=(--prefix "b$RANDOM" --setup-timeout 300)
  else
    start_yardstick "$kind"
  fi
  local out=$work/$label.$kind.out
  local c0 c1 probe_out=$work/$label.$kind.probe
  "$yard/loadgen" --mode "$mode" --port "$p" --duration "$duration" --warmup 1 "${extra[@]}" "$@" >"$out" 2>"$out.err" &
  local lg=$!
  # Figures count from the end of the set-up (loadgen's last set-up line has nobody left
  # connecting, logging in or in a room); the probe runs beside the measured window.
  for _ in $(seq 6000); do
    grep -q ' 0 connecting, 0 logging in, 0 in rooms, 0 counting down' "$out.err" 2>/dev/null && break
    kill -0 $lg 2>/dev/null || break
    sleep 0.05
  done
  c0=$(ticks "$server_pid")
  local probe_pid=""
  if [[ $kind == velquar ]]; then
    "$clients" probe "$p" "$duration" >"$probe_out" 2>/dev/null &
    probe_pid=$!
  fi
  wait $lg
  c1=$(ticks "$server_pid")
  [[ -n $probe_pid ]] && wait "$probe_pid"
  local lines
  lines=$(key relayed_received "$out")
  say "${label}_${kind}_lines_per_s" "$(key throughput_lines_per_s "$out")"
  say "${label}_${kind}_p50_us" "$(key latency_p50_us "$out")"
  say "${label}_${kind}_p99_us" "$(key latency_p99_us "$out")"
  say "${label}_${kind}_max_us" "$(key latency_max_us "$out")"
  say "${label}_${kind}_lost" "$(key lost "$out")"
  say "${label}_${kind}_errors" "$(key errors "$out")"
  say "${label}_${kind}_ready_clients" "$(key ready_clients "$out")"
  if [[ -n $lines && $lines -gt 0 ]]; then
    say "${label}_${kind}_cpu_us_per_line" "$(awk -v a="$c0" -v b="$c1" -v hz="$hz" -v n="$lines" 'BEGIN { printf "%.3f", (b - a) / hz * 1e6 / n }')"
  fi
  [[ $kind == velquar ]] && say "${label}_${kind}_setup_s" "$(key setup_s "$out")" &&
    say "${label}_${kind}_probe_worst_ms" "$(key probe_worst_ms "$probe_out")"
  stop_server
  sleep 1
}

ratio() { awk -v a="${fig[$1]:-}" -v b="${fig[$2]:-}" 'BEGIN { if (a == "" || b == "" || b + 0 == 0) print "-"; else printf "%.2f", a / b }'; }

# ---- workloads ---------------------------------------------------------------------------------

if want relay && [[ -n $yard ]]; then
  echo "# closed loop: 200 clients in rooms of 4, window 256"
  for kind in fanout relay_ref velquar; do relay_run "$kind" closed --clients 200 --window 256; done
fi

if want open && [[ -n $yard ]]; then
  for n in 400 1000 2000; do
    echo "# open loop: $n clients, 10 MOVEs/s each"
    for kind in fanout relay_ref velquar; do relay_run "$kind" "open$n" --clients "$n" --rate 10; done
  done
fi

if want seat; then
  echo "# seating 1,000 clients in 250 rooms (register, log in, create/join, seat, ready)"
  start_velquar -c 600000
  "$clients" seat "$port" "${SEAT_CLIENTS:-1000}" s >"$work/seat.out" 2>"$work/seat.err"
  cat "$work/seat.out"; head -5 "$work/seat.err"
  for k in seat_s seat_bytes_received seat_final_lists_differing seat_probe_worst_ms; do fig[$k]=$(key $k "$work/seat.out"); done
  fig[seat_rooms]=$(key seat_rooms_complete_in_final_list "$work/seat.out")
  fig[seat_cpu_s]=$(awk -v t="$(ticks "$server_pid")" -v hz="$hz" 'BEGIN { printf "%.2f", t / hz }')
  echo "seat_server_cpu_s=${fig[seat_cpu_s]}"
  stop_server
fi

if want storm; then
  echo "# disconnect storm: 400 seated clients close at once"
  start_velquar -c 600000
  "$clients" seat "$port" 400 d storm >"$work/storm.out" 2>"$work/storm.err"
  grep '^storm_' "$work/storm.out"
  fig[storm_worst_ms]=$(key storm_probe_worst_ms "$work/storm.out")
  stop_server
fi

if want idle; then
  echo "# 10,000 idle connections"
  start_velquar
  "$clients" idle "$port" 10000 "$server_pid" >"$work/idle.out" 2>"$work/idle.err"
  cat "$work/idle.out"; head -3 "$work/idle.err"
  fig[idle_per_conn]=$(key idle_rss_per_connection_b "$work/idle.out")
  stop_server
fi

if want memory; then
  echo "# memory kept per recorded MOVE"
  "$build/event_memory_bench" 10000 | tee "$work/memory.out"
  fig[move_bytes]=$(key compact_bytes_per_move "$work/memory.out")
  fig[move_bytes_json]=$(key json_array_bytes_per_move "$work/memory.out")
fi

# The server's counters of grouped account commits, from the web door's /metrics.
commit_counts() {  # web port -> "commits jobs"
  local text
  text=$(exec 3<>/dev/tcp/127.0.0.1/$1 && printf 'GET /metrics HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n' >&3 && cat <&3)
  echo "$(sed -n 's/^velquar_storage_commits_total \([0-9]*\).*/\1/p' <<<"$text" | head -1) \
$(sed -n 's/^velquar_storage_committed_jobs_total \([0-9]*\).*/\1/p' <<<"$text" | head -1)"
}
# Commits per second and jobs per commit between two commit_counts, over the given seconds.
commit_rates() {  # prefix "c0 j0" "c1 j1" seconds
  read -r c0 j0 <<<"$2"; read -r c1 j1 <<<"$3"
  say "${1}_commits" $((c1 - c0))
  say "${1}_commits_per_s" "$(awk -v c=$((c1 - c0)) -v s="$4" 'BEGIN { printf "%.1f", c / s }')"
  say "${1}_jobs_per_commit" "$(awk -v c=$((c1 - c0)) -v j=$((j1 - j0)) 'BEGIN { printf "%.1f", c ? j / c : 0 }')"
}

if want login; then
  echo "# logins and registrations: 300 clients, 20 at a time, a PING every ms beside them"
  wport=$((port + 2))
  start_velquar --web-port "$wport"
  "$clients" probe "$port" 3 | sed 's/^/idle_/' | tee "$work/login_idle.out"
  before=$(commit_counts "$wport")
  "$clients" login "$port" 300 20 register L | tee "$work/register.out"
  commit_rates register "$before" "$(commit_counts "$wport")" "$(key register_wall_s "$work/register.out")"
  before=$(commit_counts "$wport")
  "$clients" login "$port" 300 20 login L | tee "$work/login.out"
  commit_rates login "$before" "$(commit_counts "$wport")" "$(key login_wall_s "$work/login.out")"
  echo "# registrations, 200 at once"
  before=$(commit_counts "$wport")
  "$clients" login "$port" 200 200 register B | sed 's/^register_/crowd_register_/' | tee "$work/crowd.out"
  commit_rates crowd "$before" "$(commit_counts "$wport")" "$(key crowd_register_wall_s "$work/crowd.out")"
  # The disk's bound for one commit per operation, in the server's own data folder.
  "$clients" commits "$server_dir/server_data" 200 | tee "$work/commits.out"
  # The store's side of 200 registrations at once: the storage thread's group commit against
  # one commit each (passwords sealed beforehand: the commits alone).
  "$clients" groupcommits "$server_dir/server_data" 200 2>/dev/null | tee "$work/groupcommits.out"
  for k in register_per_s register_latency_p50_ms register_latency_p99_ms register_probe_worst_ms \
           login_per_s login_latency_p50_ms login_latency_p99_ms login_probe_worst_ms; do
    fig[$k]=$(key $k "$work/register.out"); [[ -z ${fig[$k]} ]] && fig[$k]=$(key $k "$work/login.out")
  done
  fig[idle_probe_worst_ms]=$(key idle_probe_worst_ms "$work/login_idle.out")
  fig[commits_per_s]=$(key disk_commits_per_s "$work/commits.out")
  stop_server
fi

# ---- summary -----------------------------------------------------------------------------------

echo
echo "| what | fanout | relay_ref | velquar | velquar ÷ fanout | velquar ÷ relay_ref |"
echo "|---|---|---|---|---|---|"
row() {  # label, figure stem (fig[<stem>_<kind>_<suffix>]), suffix
  local f=${fig[${2}_fanout_$3]:-} r=${fig[${2}_relay_ref_$3]:-} v=${fig[${2}_velquar_$3]:-}
  [[ -z $f$r$v ]] && return
  echo "| $1 | ${f:--} | ${r:--} | ${v:--} | $(ratio "${2}_velquar_$3" "${2}_fanout_$3") | $(ratio "${2}_velquar_$3" "${2}_relay_ref_$3") |"
}
row "closed loop: relayed MOVE lines/s" closed lines_per_s
row "closed loop: server CPU µs per relayed line" closed cpu_us_per_line
row "closed loop: worst loop stall (probe), ms" closed probe_worst_ms
for n in 400 1000 2000; do
  row "open loop $n clients: p99 µs" "open$n" p99_us
  row "open loop $n clients: max µs" "open$n" max_us
  row "open loop $n clients: worst loop stall (probe), ms" "open$n" probe_worst_ms
done
[[ -n ${fig[seat_s]:-} ]] && echo "| seating 1,000 clients: s / bytes received / server CPU s / final lists differing / rooms complete | | | ${fig[seat_s]} / ${fig[seat_bytes_received]} / ${fig[seat_cpu_s]} / ${fig[seat_final_lists_differing]} / ${fig[seat_rooms]} | | |"
[[ -n ${fig[seat_probe_worst_ms]:-} ]] && echo "| seating: worst loop stall (probe), ms | | | ${fig[seat_probe_worst_ms]} | | |"
[[ -n ${fig[storm_worst_ms]:-} ]] && echo "| disconnect storm of 400: worst loop stall, ms | | | ${fig[storm_worst_ms]} | | |"
[[ -n ${fig[idle_per_conn]:-} ]] && echo "| resident memory per idle connection, bytes | | | ${fig[idle_per_conn]} | | |"
[[ -n ${fig[move_bytes]:-} ]] && echo "| memory kept per recorded MOVE, bytes (JSON array before) | | | ${fig[move_bytes]} (${fig[move_bytes_json]}) | | |"
if [[ -n ${fig[login_per_s]:-} ]]; then
  echo
  echo "| logins, 300 clients 20 at a time | rate /s | p50 ms | p99 ms | worst loop stall ms |"
  echo "|---|---|---|---|---|"
  echo "| nobody logs in | | | | ${fig[idle_probe_worst_ms]} |"
  echo "| registrations | ${fig[register_per_s]} | ${fig[register_latency_p50_ms]} | ${fig[register_latency_p99_ms]} | ${fig[register_probe_worst_ms]} |"
  echo "| logins | ${fig[login_per_s]} | ${fig[login_latency_p50_ms]} | ${fig[login_latency_p99_ms]} | ${fig[login_probe_worst_ms]} |"
  echo "| registrations, 200 at once | $(key crowd_register_per_s "$work/crowd.out") | $(key crowd_register_latency_p50_ms "$work/crowd.out") | $(key crowd_register_latency_p99_ms "$work/crowd.out") | $(key crowd_register_probe_worst_ms "$work/crowd.out") |"
  echo "| disk bound: one SQLite commit per operation | ${fig[commits_per_s]} | | | |"
  echo "| store only, 200 inserts one commit each | $(key single_registrations_per_s "$work/groupcommits.out") | | | |"
  echo "| store only, 200 inserts through the group commit | $(key group_registrations_per_s "$work/groupcommits.out") | | | |"
  echo
  echo "| account commits | commits /s | jobs per commit |"
  echo "|---|---|---|"
  for w in register login crowd; do
    echo "| $w | ${fig[${w}_commits_per_s]:-} | ${fig[${w}_jobs_per_commit]:-} |"
  done
fi

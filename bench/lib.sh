# SPDX-License-Identifier: MIT
# Sourced by every figure command: where things are, the private network namespace, the
# servers started (killed on every way out), and the results file the table is made from.
# shellcheck shell=bash

BENCH_DIR=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
REPO_DIR=$(dirname "$BENCH_DIR")
BUILD=${BENCH_BUILD:-$REPO_DIR/build-bench}
case $BUILD in /*) ;; *) BUILD=$REPO_DIR/$BUILD ;; esac
BIN=$BUILD/bench
CLI=$BUILD/src/cli/uvovez-cli
GUI=$BUILD/src/gui/uvovez
# Measured seconds per load run, and the warm-up before them.
RUN_SECONDS=${BENCH_SECONDS:-3}
WARMUP_SECONDS=${BENCH_WARMUP:-0.5}
WORK_ROOT=$BUILD/bench-work
RESULTS=${BENCH_RESULTS:-$WORK_ROOT/results.txt}
NOTES=${RESULTS%.txt}.notes
DETAILS=${RESULTS%.txt}.details
REQUEST='bench\r\n'

say() { printf '%s\n' "$*" >&2; }

# Configures and builds the benchmark's tree once per run of make bench (or of a figure
# command on its own), in Release.
bench_build() {
  [ -n "${BENCH_BUILT:-}" ] && return 0
  mkdir -p "$WORK_ROOT"
  local generator="Unix Makefiles"
  command -v ninja >/dev/null 2>&1 && generator=Ninja
  [ -f "$BUILD/CMakeCache.txt" ] && generator=$(sed -n 's/^CMAKE_GENERATOR:INTERNAL=//p' "$BUILD/CMakeCache.txt")
  if ! cmake -S "$REPO_DIR" -B "$BUILD" -G "$generator" -DCMAKE_BUILD_TYPE=Release >"$WORK_ROOT.build.log" 2>&1 ||
    ! cmake --build "$BUILD" -j "$(nproc)" >>"$WORK_ROOT.build.log" 2>&1; then
    tail -30 "$WORK_ROOT.build.log" >&2
    say "bench: the build failed (log: $WORK_ROOT.build.log)"
    exit 1
  fi
  [ -x "$BIN/uvovez-bench-load" ] || { say "bench: $BIN has no benchmark programs (is libbenchmark-dev installed?)"; exit 1; }
  export BENCH_BUILT=1
}

# As root, the figure runs in a network namespace of its own whose only interface is
# loopback: no packet can leave the machine, port 79 is free, and the namespace's own
# sysctls (backlog, port range) can be raised without touching the host's.
bench_enter_netns() {
  if [ -n "${UVOVEZ_BENCH_NETNS:-}" ]; then
    return 0
  fi
  if [ "$(id -u)" -eq 0 ] && unshare -n true 2>/dev/null; then
    exec unshare -n env UVOVEZ_BENCH_NETNS=1 bash -c 'ip link set lo up && exec "$0" "$@"' "$0" "$@"
  fi
  export UVOVEZ_BENCH_NETNS=host
  note "not root (or no unshare): ran on the host's loopback; port 79 parts skipped"
}

bench_prepare_namespace() {
  if [ "${UVOVEZ_BENCH_NETNS:-}" = 1 ] && [ -z "${BENCH_NETNS_TUNED:-}" ]; then
    sysctl -qw net.core.somaxconn=65535 net.ipv4.tcp_max_syn_backlog=65535 \
      net.ipv4.ip_local_port_range="1024 65000" >/dev/null 2>&1 || true
    export BENCH_NETNS_TUNED=1
  fi
  # 10,000 idle connections and 1,000 busy ones want more than the usual 1,024 descriptors.
  if [ "$(id -u)" -eq 0 ]; then
    ulimit -Hn 1048576 2>/dev/null || true
  fi
  ulimit -n "$(ulimit -Hn)" 2>/dev/null || true
}

# Every figure command starts with this: build, namespace, a work directory, the trap.
bench_begin() {
  FIGURE=$1
  shift
  mkdir -p "$WORK_ROOT"
  touch "$NOTES"
  sed -i "/^$FIGURE\t/d" "$NOTES"
  bench_enter_netns "$@"
  bench_prepare_namespace
  bench_build
  WORK=$WORK_ROOT/$FIGURE
  rm -rf "$WORK"
  mkdir -p "$WORK"
  touch "$RESULTS" "$NOTES" "$DETAILS"
  STARTED_PIDS=()
  trap bench_cleanup EXIT
  trap 'exit 130' INT TERM
}

# Kills what this command started: TERM, then KILL for whatever is still there after 2 s.
bench_cleanup() {
  local pid waited
  for pid in "${STARTED_PIDS[@]}"; do kill -TERM "$pid" 2>/dev/null || true; done
  for waited in $(seq 20); do
    local alive=0
    for pid in "${STARTED_PIDS[@]}"; do if kill -0 "$pid" 2>/dev/null; then alive=1; fi; done
    [ $alive -eq 0 ] && break
    sleep 0.1
  done
  for pid in "${STARTED_PIDS[@]}"; do kill -KILL "$pid" 2>/dev/null || true; done
  STARTED_PIDS=()
}

# start_server NAME PORT COMMAND...: starts it in the background, remembered for the trap,
# and waits (5 s at most) until PORT listens. Sets STARTED_PID.
start_server() {
  local name=$1 port=$2
  shift 2
  if port_listening "$port"; then
    say "bench: port $port is taken; cannot start $name"
    return 1
  fi
  "$@" >"$WORK/$name.out" 2>"$WORK/$name.err" &
  STARTED_PID=$!
  STARTED_PIDS+=("$STARTED_PID")
  # The load runs that follow take this server's CPU time per request.
  SERVER_PID=$STARTED_PID
  local tries
  for tries in $(seq 100); do
    port_listening "$port" && return 0
    kill -0 "$STARTED_PID" 2>/dev/null || break
    sleep 0.05
  done
  say "bench: $name did not come up on port $port:"
  tail -5 "$WORK/$name.err" >&2
  return 1
}

stop_server() {
  local pid=$1 tries
  [ "${SERVER_PID:-}" = "$pid" ] && SERVER_PID=
  kill -TERM "$pid" 2>/dev/null || return 0
  for tries in $(seq 40); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.05
  done
  kill -KILL "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
}

port_listening() { [ -n "$(ss -Hltn "sport = :$1" 2>/dev/null)" ]; }

record() { printf '%s %s\n' "$1" "$2" >>"$RESULTS"; }
# Notes are kept per figure, so running one figure again replaces its notes only.
note() {
  mkdir -p "$(dirname "$NOTES")"
  printf '%s\t%s\n' "${FIGURE:-bench}" "$*" >>"$NOTES"
  say "note: $*"
}

# field LINE NAME: the value of NAME=value in a summary line.
field() { sed -n "s/.*\\b$2=\\([^ ]*\\).*/\\1/p" <<<"$1"; }

# The process and every process below it (a daemon's workers), one a line.
process_tree() {
  local pid=$1 child
  [ -d "/proc/$pid" ] || return 0
  echo "$pid"
  for child in $(cat /proc/"$pid"/task/*/children 2>/dev/null); do process_tree "$child"; done
}

# CPU time in clock ticks of a process tree: user and system time of the live processes,
# and of the children they have waited for (an inetd-style listener's).
tree_cpu_ticks() {
  local pid total=0 fields
  for pid in $(process_tree "$1"); do
    fields=$(sed 's/.*) //' "/proc/$pid/stat" 2>/dev/null) || continue
    # After the name: state is field 1, so utime, stime, cutime and cstime are 12 to 15.
    total=$((total + $(awk '{ print $12 + $13 + $14 + $15 }' <<<"$fields")))
  done
  echo "$total"
}

# The machine's CPU ticks in all and idle (idle and I/O wait), from /proc/stat.
host_cpu_ticks() { awk '$1 == "cpu" { t = 0; for (i = 2; i <= NF; i++) t += $i; print t, $5 + $6 }' /proc/stat; }

# load NAME TARGET CONNECTIONS PROCESSES [more load options]: one load run; its summary
# goes to the details file and is echoed; rps, p50, p99, max and errors are recorded, the
# load generator's own CPU use, and the CPU time per request of the server last started.
load() {
  local name=$1 target=$2 connections=$3 processes=$4
  shift 4
  local line cpu_before cpu_after host_before host_after
  cpu_before=$( [ -n "${SERVER_PID:-}" ] && tree_cpu_ticks "$SERVER_PID")
  host_before=$(host_cpu_ticks)
  line=$("$BIN/uvovez-bench-load" --target "$target" --connections "$connections" --processes "$processes" \
    --request "${LOAD_REQUEST:-$REQUEST}" --seconds "$RUN_SECONDS" --warmup "$WARMUP_SECONDS" "$@" 2>>"$WORK/load.err") || true
  cpu_after=$( [ -n "${SERVER_PID:-}" ] && tree_cpu_ticks "$SERVER_PID")
  host_after=$(host_cpu_ticks)
  [ -n "$line" ] || line="rps=0 ok=0 errors=1 p50_us=0 p99_us=0 max_us=0 (the load generator failed)"
  local finished cpu_us=
  finished=$(field "$line" finished_all)
  if [ -n "$cpu_before" ] && [ -n "$cpu_after" ] && [ "${finished:-0}" -gt 0 ]; then
    cpu_us=$(awk -v t=$((cpu_after - cpu_before)) -v hz="$(getconf CLK_TCK)" -v n="$finished" \
      'BEGIN { printf "%.2f", t / hz * 1e6 / n }')
    line="$line server_cpu_us=$cpu_us"
  fi
  # The whole machine's idle share over the run: near 0, no process could have gone faster.
  line="$line host_idle=$(awk -v b="$host_before" -v a="$host_after" 'BEGIN {
    split(b, x, " "); split(a, y, " "); t = y[1] - x[1]; printf "%.3f", (t > 0 ? (y[2] - x[2]) / t : 0) }')"
  printf '%-28s c=%-5s %s\n' "$name" "$connections" "$line" >>"$DETAILS"
  say "  $name c=$connections: $line"
  record "$name.rps" "$(field "$line" rps)"
  record "$name.p50_us" "$(field "$line" p50_us)"
  record "$name.p99_us" "$(field "$line" p99_us)"
  record "$name.max_us" "$(field "$line" max_us)"
  record "$name.errors" "$(field "$line" errors)"
  record "$name.load_busy" "$(field "$line" load_busy)"
  record "$name.host_idle" "$(field "$line" host_idle)"
  [ -z "$cpu_us" ] || record "$name.cpu_us" "$cpu_us"
  [ "${finished:-0}" -gt 0 ] &&
    record "$name.load_cpu_us" "$(awk -v c="$(field "$line" load_cpu_s)" -v n="$finished" 'BEGIN { printf "%.2f", c * 1e6 / n }')"
  LAST_LOAD=$line
}

all_traced() {
  local each
  for each in $(process_tree "$1"); do
    grep -q '^TracerPid:[[:space:]]*0$' "/proc/$each/status" 2>/dev/null && return 1
  done
  return 0
}

# count_syscalls NAME PID TARGET CONNECTIONS [load options]: the system calls of the server's
# process tree per request, counted by strace over a short load run (the rate under
# strace is not a figure; what each request costs in calls is). Records NAME.syscalls and,
# in the details file, the calls of each kind per request.
count_syscalls() {
  local name=$1 pid=$2 target=$3 connections=$4
  shift 4
  if ! command -v strace >/dev/null 2>&1; then
    note "strace is not installed: the system calls per request were not counted"
    return 0
  fi
  local attach=() each tracer tries line finished
  for each in $(process_tree "$pid"); do attach+=(-p "$each"); done
  strace -f -c -qq -o "$WORK/$name.strace" "${attach[@]}" 2>"$WORK/$name.strace.err" &
  tracer=$!
  STARTED_PIDS+=("$tracer")
  # strace attaches before it counts; wait until every process is traced (2 s at most).
  for tries in $(seq 40); do
    all_traced "$pid" && break
    sleep 0.05
  done
  local saved=$RUN_SECONDS
  RUN_SECONDS=${BENCH_SYSCALL_SECONDS:-2}
  load "$name.traced" "$target" "$connections" "$(processes_for "$connections")" "$@" >/dev/null
  RUN_SECONDS=$saved
  kill -INT "$tracer" 2>/dev/null || true
  wait "$tracer" 2>/dev/null || true
  finished=$(field "$LAST_LOAD" finished_all)
  if [ ! -s "$WORK/$name.strace" ] || [ "${finished:-0}" -eq 0 ]; then
    note "$name: strace counted nothing (see $WORK/$name.strace.err)"
    return 0
  fi
  # strace -c: "% time seconds usecs/call calls [errors] syscall"; the calls are field 4.
  line=$(awk -v n="$finished" '
    $1 ~ /^[0-9.]+$/ && NF >= 5 && $NF != "total" { calls[$NF] = $4 }
    $NF == "total" { total = $4 }
    END {
      printf "syscalls_per_request=%.2f", total / n
      for (c in calls) if (calls[c] / n >= 0.05) printf " %s=%.2f", c, calls[c] / n
    }' "$WORK/$name.strace")
  printf '%-28s c=%-5s requests=%s %s\n' "$name.syscalls" "$connections" "$finished" "$line" >>"$DETAILS"
  say "  $name: $line"
  record "$name.syscalls" "$(field "$line" syscalls_per_request)"
}

# Load processes for a number of connections: four (one process alone manages about half
# of what the minimal server answers), fewer only when there are fewer connections.
processes_for() {
  if [ "$1" -lt 4 ]; then echo "$1"; else echo 4; fi
}

proc_kb() { sed -n "s/^$2:[[:space:]]*\\([0-9]*\\) kB/\\1/p" "/proc/$1/status" 2>/dev/null; }
fd_count() { find "/proc/$1/fd" -mindepth 1 -maxdepth 1 2>/dev/null | wc -l; }

# The directory the daemon serves: the sample files of bench/fng, and the reply to
# "bench" CR LF as the expansion gives it, which every load run checks byte for byte.
prepare_daemon_files() {
  DAEMON_DIR=$WORK/www
  EXPECTED=$WORK/expected-reply
  mkdir -p "$DAEMON_DIR"
  cp "$BENCH_DIR"/fng/*.fng "$DAEMON_DIR"/
  # Started as root, the daemon serves as nobody: unless nobody may write its daemon.log,
  # every request goes unlogged and tries to open the log again, which is no daemon's cost.
  if [ "$(id -u)" -eq 0 ]; then
    touch "$DAEMON_DIR/daemon.log"
    chown nobody "$DAEMON_DIR" "$DAEMON_DIR/daemon.log"
  fi
  (cd "$DAEMON_DIR" && "$CLI" expand bench.fng --request bench --crlf --peer 127.0.0.1) >"$EXPECTED"
}

# settings_dir NAME [KEY=VALUE...]: a settings directory; without arguments its file holds
# only DAEMONMAXPERADDR=0; with them, the file a user of the desktop program has, its SETUP
# keys set as given ("-" alone: the file as it is). Every load of the bench comes from
# 127.0.0.1, so the daemon's bound of connections per address is lifted throughout.
settings_dir() {
  local dir=$WORK/$1
  shift
  mkdir -p "$dir"
  if [ $# -eq 0 ]; then
    printf '[SETUP]\r\nDAEMONMAXPERADDR=0\r\n' >"$dir/DIZOVODA.INI"
    echo "$dir"
    return 0
  fi
  local setup=(TIMEOUT=20 TOTALTIMEOUT=90 MAXSOCKS=6 DELAY=0 NOBUFDELAY=3 PORT=79 Verbose=0
    "Auto Finger=0" DAEMON=0 DAEMONIDLE=60 DAEMONMAXPERADDR=0 VIEWER=write "WindowRect=120 80 760 560") given i found
  for given in "$@"; do
    [ "$given" = - ] && continue
    found=0
    for i in "${!setup[@]}"; do
      if [ "${setup[$i]%%=*}" = "${given%%=*}" ]; then
        setup[$i]=$given
        found=1
      fi
    done
    [ $found -eq 1 ] || setup+=("$given")
  done
  {
    printf '[SETUP]\r\n'
    printf '%s\r\n' "${setup[@]}"
    printf '\r\n[Finger Daemon]\r\nWindowRect=300 200 620 400\r\n\r\n[DNS Lookup]\r\nWindowRect=X\r\n'
  } >"$dir/DIZOVODA.INI"
  echo "$dir"
}

# start_daemon NAME PORT SETTINGS_DIR [daemon options]: the daemon on 127.0.0.1:PORT.
start_daemon() {
  local name=$1 port=$2 config=$3
  shift 3
  : >"$DAEMON_DIR/daemon.log"
  start_server "$name" "$port" env UVOVEZ_CONFIG_DIR="$config" "$CLI" daemon -p "$port" -b 127.0.0.1 -d "$DAEMON_DIR" "$@"
}

# hold_idle PORT COUNT SERVER_PID: COUNT silent connections from 127.0.0.2 (so they take
# no ports of the load's address), until the server holds them all (20 s at most).
# Sets IDLE_PID; false when they could not all be held.
hold_idle() {
  local port=$1 count=$2 server=$3 before tries
  before=$(fd_count "$server")
  "$BIN/uvovez-bench-idle" "127.0.0.1:$port" "$count" 120 127.0.0.2 >"$WORK/idle.out" 2>"$WORK/idle.err" &
  IDLE_PID=$!
  STARTED_PIDS+=("$IDLE_PID")
  for tries in $(seq 200); do
    if grep -q '^ready' "$WORK/idle.out" && [ "$(fd_count "$server")" -ge $((before + count)) ]; then
      return 0
    fi
    kill -0 "$IDLE_PID" 2>/dev/null || break
    sleep 0.1
  done
  say "bench: the server holds $(( $(fd_count "$server") - before )) of $count idle connections"
  return 1
}

release_idle() {
  kill -TERM "$IDLE_PID" 2>/dev/null || true
  wait "$IDLE_PID" 2>/dev/null || true
  IDLE_LINE=$(tail -1 "$WORK/idle.out")
}

# Prints the rows of the table this figure recorded.
bench_finish() {
  local figure=$1
  bash "$BENCH_DIR/report" --only "$figure" "$RESULTS"
}

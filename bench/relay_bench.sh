#!/usr/bin/env bash
# The relay benchmark: how long zelk-gameserver takes to pass speech and walks from one player
# to the others, read against plain TCP ping-pong on the same machine.
#
# Starts its own MariaDB (scripts/mariadb.sh, a throw-away data directory), zelk-login and
# zelk-gameserver on 127.0.0.1, adds load01..load10 accounts with characters in zone 1, and
# runs "zelk-bot load" twice: with the game server's CPU throttle on (its default: the main
# loop sleeps 1 ms per pass) and off (ZELK_CPU_THROTTLE=off). Beside them it runs the pingpong
# program with the same message sizes, once as fast as loopback TCP goes and once polling with
# 1 ms sleeps as the bots do. Everything is bounded in time and stopped on exit.
#
#   bench/relay_bench.sh [BUILD_DIR]     (default: build-bench; a Release build with -DZELK_BENCH=ON)
#
# Environment: ZELK_BENCH_BOTS (10, at most 10), ZELK_BENCH_SECONDS (10), ZELK_BENCH_SAY_RATE (5),
# ZELK_BENCH_MOVE_RATE (5) per bot and second, ZELK_BENCH_ROUNDS (20000 ping-pong round trips),
# ZELK_BENCH_PORT_BASE (13390: the database, then game, link, login client and ping-pong ports).
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${1:-$root/build-bench}"
bots="${ZELK_BENCH_BOTS:-10}"
seconds="${ZELK_BENCH_SECONDS:-10}"
say_rate="${ZELK_BENCH_SAY_RATE:-5}"
move_rate="${ZELK_BENCH_MOVE_RATE:-5}"
rounds="${ZELK_BENCH_ROUNDS:-20000}"
base="${ZELK_BENCH_PORT_BASE:-13390}"
db_port="$base"
game_port=$((base + 1))
link_port=$((base + 2))
client_port=$((base + 3))
pingpong_port=$((base + 4))
readonly start_timeout_s=60
readonly stop_timeout_s=30

die() {
  echo "relay_bench.sh: $*" >&2
  exit 1
}
note() { echo "relay_bench.sh: $*" >&2; }

[ -d "$build" ] || die "no build directory $build"
build="$(cd "$build" && pwd)"
server="$build/zelk-gameserver"
login="$build/zelk-login"
bot="$build/zelk-bot"
pingpong="$build/bench/pingpong"
for program in "$server" "$login" "$bot" "$pingpong"; do
  [ -x "$program" ] || die "$program not built; configure with -DZELK_BENCH=ON -DCMAKE_BUILD_TYPE=Release"
done
case "$bots" in [2-9] | 10) ;; *) die "ZELK_BENCH_BOTS must be 2 to 10 (the game server takes 10 connections)" ;; esac
case "$seconds" in '' | *[!0-9]*) die "ZELK_BENCH_SECONDS must be a whole number" ;; esac
[ "$seconds" -ge 1 ] && [ "$seconds" -le 600 ] || die "ZELK_BENCH_SECONDS must be 1 to 600"
if pgrep -x zelk-gameserver >/dev/null 2>&1; then
  die "a zelk-gameserver already runs on this machine; only one can (wait for it to end)"
fi

work="$(mktemp -d /tmp/zelk-relay.XXXXXX)"
datadir="$work/db"
game_pid=""
login_pid=""
echo_pid=""

# Ends a process we started: SIGTERM, then SIGKILL after the stop time-out.
stop_process() {
  local pid="$1"
  [ -n "$pid" ] || return 0
  kill -TERM "$pid" 2>/dev/null || return 0
  local waited=0
  while kill -0 "$pid" 2>/dev/null && [ "$waited" -lt $((stop_timeout_s * 10)) ]; do
    sleep 0.1
    waited=$((waited + 1))
  done
  kill -KILL "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
}

cleanup() {
  stop_process "$echo_pid"
  stop_process "$game_pid"
  stop_process "$login_pid"
  "$root/scripts/mariadb.sh" stop "$datadir" >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT

# Waits until the file holds the text, while the process lives; bounded.
wait_for_line() {
  local file="$1" text="$2" pid="$3" waited=0
  while [ "$waited" -lt $((start_timeout_s * 10)) ]; do
    grep -qF -- "$text" "$file" 2>/dev/null && return 0
    kill -0 "$pid" 2>/dev/null || return 1
    sleep 0.1
    waited=$((waited + 1))
  done
  return 1
}

# --- database ---------------------------------------------------------------------------------
"$root/scripts/mariadb.sh" start "$datadir" "$db_port" >/dev/null
db_password="bench_$(od -An -N8 -tx1 /dev/urandom | tr -d ' \n')"
"$root/scripts/mariadb.sh" create-db "$datadir" zelk_relay zelk_relay "$db_password" --seed >/dev/null
bot_password="loadpass"
digest="$(printf %s "$bot_password" | sha256sum | cut -d' ' -f1)"
sql=""
for i in $(seq 1 "$bots"); do
  name="$(printf 'load%02d' "$i")"
  id=$((100 + i))
  sql+="INSERT INTO accounts (AccountID, Name, Password, AccessLevel) VALUES ($id, '$name', '$digest', 50);"
  sql+="INSERT INTO characters (ID, AccountID, Name, HeightSex, HairSkinColor, ProfessionHairStyle, CampaignFace,"
  sql+=" SecondProfession, CharacterType, Level, GroupID, ZoneID)"
  sql+=" VALUES ($id, $id, 'Load Bot $i', 2, 17, 33, 1, 0, 0, 5, 1, 1);"
done
mariadb --no-defaults --protocol=SOCKET --socket="$datadir/mysqld.sock" --user=root zelk_relay -e "$sql"

# --- zelk-login -------------------------------------------------------------------------------
mkdir -p "$work/login/Config"
cat >"$work/login/Config/LoginConfig.ini" <<EOF
BindAddress=127.0.0.1
ICPort=$link_port
ClientPort=$client_port
GameServPass=zelkrelaybench
GameHost=127.0.0.1
GamePort=$game_port
DatabaseIP=127.0.0.1
DatabasePort=$db_port
DatabaseName=zelk_relay
DatabaseUser=zelk_relay
DatabasePass=$db_password
EOF
(cd "$work/login" && exec "$login" >console.txt 2>&1) &
login_pid=$!
wait_for_line "$work/login/Logs/Login.txt" "[Login Server Started]" "$login_pid" ||
  die "zelk-login did not start: $(tail -5 "$work/login/console.txt")"

# --- the game server's directory --------------------------------------------------------------
cp -r "$root/runtime" "$work/game"
set_config() {
  local file="$work/game/Config/GSConfig.ini"
  if grep -qi "^$1=" "$file"; then
    sed -i "s|^$1=.*|$1=$2|I" "$file"
  else
    echo "$1=$2" >>"$file"
  fi
}
set_config IPAddress 127.0.0.1
set_config AutomaticIP false
set_config Port "$game_port"
set_config LoginServIP 127.0.0.1
set_config ICPort "$link_port"
set_config GameServPass zelkrelaybench
set_config DatabaseIP 127.0.0.1
set_config DatabasePort "$db_port"
set_config DatabaseName zelk_relay
set_config DatabaseUser zelk_relay
set_config DatabasePass "$db_password"
set_config MaxPerInstance "$bots"

# Runs the load against a fresh game server; $1 is "on" or "off" for the CPU throttle.
run_load() {
  local throttle="$1" log="$work/game/Logs/GSCore.txt" out="$work/load-$1.txt"
  rm -rf "$work/game/Logs"
  if [ "$throttle" = "off" ]; then
    (cd "$work/game" && ZELK_CPU_THROTTLE=off exec "$server" >console.txt 2>&1) &
  else
    (cd "$work/game" && exec "$server" >console.txt 2>&1) &
  fi
  game_pid=$!
  if ! wait_for_line "$log" "Authorized with the Login Server" "$game_pid"; then
    kill -0 "$game_pid" 2>/dev/null || die "zelk-gameserver ended at once (does another copy run?): $(tail -5 "$work/game/console.txt")"
    die "zelk-gameserver did not get ready: $(tail -5 "$work/game/console.txt")"
  fi
  note "throttle $throttle: $bots bots, $seconds s, $say_rate speech + $move_rate walks per bot and second"
  local status=0
  timeout $((seconds + 180)) "$bot" load --login "127.0.0.1:$client_port" --headers "$work/game/Data/GameHeaders.ini" \
    --account-prefix load --bots "$bots" --password "$bot_password" --seconds "$seconds" \
    --say-rate "$say_rate" --move-rate "$move_rate" --server-pid "$game_pid" >"$out" 2>&1 || status=$?
  stop_process "$game_pid"
  game_pid=""
  sed 's/^/    /' "$out" >&2
  [ "$status" -eq 0 ] || note "zelk-bot load ended with exit code $status (throttle $throttle)"
}

# Runs the ping-pong baseline; prints its result line.
run_pingpong() {
  local mode="$1" request="$2" reply="$3" n="$rounds" warm=500
  if [ "$mode" = "sleep" ]; then
    n=$((rounds / 10)) # each round costs about a millisecond
    warm=50
  fi
  "$pingpong" echo --port "$pingpong_port" --request "$request" --reply "$reply" --wait "$mode" --timeout 120 \
    >"$work/echo.txt" 2>&1 &
  echo_pid=$!
  "$pingpong" ping --port "$pingpong_port" --request "$request" --reply "$reply" --rounds "$n" --warmup "$warm" \
    --wait "$mode" --timeout 120
  stop_process "$echo_pid"
  echo_pid=""
}

run_load on
run_load off

# The message sizes as the load run reports them.
sizes="$(grep '^sizes:' "$work/load-on.txt" || true)"
chat_request="$(sed -n 's/^sizes: chat \([0-9]*\) -> \([0-9]*\) bytes.*/\1/p' <<<"$sizes")"
chat_reply="$(sed -n 's/^sizes: chat \([0-9]*\) -> \([0-9]*\) bytes.*/\2/p' <<<"$sizes")"
move_request="$(sed -n 's/.*move \([0-9]*\) -> \([0-9]*\) bytes.*/\1/p' <<<"$sizes")"
move_reply="$(sed -n 's/.*move \([0-9]*\) -> \([0-9]*\) bytes.*/\2/p' <<<"$sizes")"
[ -n "$chat_request" ] && [ -n "$move_reply" ] || die "the load run reported no message sizes"
for mode in fast sleep; do
  run_pingpong "$mode" "$chat_request" "$chat_reply" >"$work/pp-$mode-chat.txt"
  run_pingpong "$mode" "$move_request" "$move_reply" >"$work/pp-$mode-move.txt"
done

# --- summary ----------------------------------------------------------------------------------
field() { sed -n "s/.* $2 \([0-9.]*\).*/\1/p" "$1" | head -1; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (a == "" || b == "" || b == 0) print "-"; else printf "%.1f", a / b }'; }
echo
echo "relay latency (ms, one way: sender -> server -> other bots) against loopback ping-pong (rtt/2)"
printf '%-24s %9s %9s %9s | %-12s %9s %9s | %9s %9s\n' "run" "p50" "p99" "max" "loopback" "p50" "p99" "x p50" "x p99"
for throttle in on off; do
  for kind in chat move; do
    line="$(grep "^$kind:" "$work/load-$throttle.txt" || true)"
    tmp="$work/line.txt"
    echo "$line" >"$tmp"
    p50="$(field "$tmp" p50)"
    p99="$(field "$tmp" p99)"
    max="$(field "$tmp" max)"
    for mode in fast sleep; do
      pp="$work/pp-$mode-$kind.txt"
      lp50="$(field "$pp" p50)"
      lp99="$(field "$pp" p99)"
      printf '%-24s %9s %9s %9s | %-12s %9s %9s | %9s %9s\n' "throttle $throttle, $kind" "${p50:--}" "${p99:--}" \
        "${max:--}" "$mode" "${lp50:--}" "${lp99:--}" "$(ratio "$p50" "$lp50")" "$(ratio "$p99" "$lp99")"
    done
  done
done
echo
for throttle in on off; do
  echo "throttle $throttle:"
  grep -E '^(chat|move|rate|server|pings|missing|error):' "$work/load-$throttle.txt" | sed 's/^/  /' || true
done
echo
cat "$work"/pp-*.txt

#!/usr/bin/env bash
# Sets up and runs the whole service on this machine: installs the packages, builds, brings
# up a private MariaDB under var/ (schema and development world loaded on first start),
# starts zelk-login and then zelk-gameserver in the foreground from var/run/.
# Ctrl+C (or SIGTERM/SIGHUP to this script) sends SIGTERM to the game server, which runs its
# shutdown sequence; then the login server and the database are stopped too. (The game server
# itself ignores SIGINT: a Ctrl+C meant for another program never stops it by accident.)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${ZELK_BUILD_DIR:-$root/build}"
var="$root/var"
db_port="${ZELK_DB_PORT:-3307}"

bash "$root/scripts/setup.sh"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DZELK_TESTS=OFF >/dev/null
cmake --build "$build" -j"${ZELK_JOBS:-2}"

mkdir -p "$var/run"
# Data/ follows the source tree; Config/ and System/ are the operator's once they exist.
rm -rf "$var/run/Data"
cp -r "$root/runtime/Data" "$var/run/Data"
for d in Config System; do
  [ -d "$var/run/$d" ] || cp -r "$root/runtime/$d" "$var/run/$d"
done

pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  if [ -x "$root/scripts/mariadb.sh" ] || [ -f "$root/scripts/mariadb.sh" ]; then
    bash "$root/scripts/mariadb.sh" stop "$var/mariadb" || true
  fi
}
trap cleanup EXIT

if [ -f "$root/scripts/mariadb.sh" ]; then
  bash "$root/scripts/mariadb.sh" start "$var/mariadb" "$db_port"
  if [ ! -f "$var/mariadb/.zelk-created" ]; then
    bash "$root/scripts/mariadb.sh" create-db "$var/mariadb" zelk zelk zelkdev --seed
    touch "$var/mariadb/.zelk-created"
  fi
fi

cd "$var/run"
if [ -x "$build/zelk-login" ]; then
  [ -f "$var/run/Config/LoginConfig.ini" ] || cp "$root/runtime/Config/LoginConfig.ini" "$var/run/Config/"
  "$build/zelk-login" Config/LoginConfig.ini >"$var/run/login-console.txt" 2>&1 &
  pids+=($!)
  # The game server connects to the login server at start-up: wait (bounded) until it listens
  # (probed on its client port, so that the game-server link sees no stray connection).
  for _ in $(seq 1 100); do
    if (exec 3<>/dev/tcp/127.0.0.1/9114) 2>/dev/null; then break; fi
    kill -0 "${pids[-1]}" 2>/dev/null || { echo "run: zelk-login ended; see $var/run/login-console.txt" >&2; exit 1; }
    sleep 0.1
  done
fi
"$build/zelk-gameserver" &
game=$!
trap 'kill -TERM "$game" 2>/dev/null || true' INT TERM HUP
echo "run: game server running (pid $game) in $var/run; Ctrl+C stops everything"
# wait returns early when a trapped signal arrives; keep waiting until the server has ended.
while kill -0 "$game" 2>/dev/null; do
  wait "$game" || true
done

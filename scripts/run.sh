#!/usr/bin/env bash
# Sets up and runs the whole service on this machine: installs the packages, builds, brings
# up a private MariaDB under var/ (schema and development world loaded on first start),
# starts zelk-login and then zelk-gameserver in the foreground from var/run/.
# Stop the game server with SIGTERM or SIGHUP (kill, or closing the terminal); Ctrl+C does
# not stop it. The database and the login server are stopped when the game server ends.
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
fi
# Not exec: the trap above must run when the game server ends.
"$build/zelk-gameserver" || true

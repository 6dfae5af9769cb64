#!/usr/bin/env bash
# Runs db_pool_bench against a private MariaDB: starts one with scripts/mariadb.sh in a
# throw-away data directory on 127.0.0.1, creates a database for it, runs the benchmark and
# stops the server again. Usage: bench/run_db_bench.sh [BUILD_DIR] (default build-bench)
# Environment: ZELK_BENCH_PORT (default 13399), ZELK_BENCH_STATEMENTS, ZELK_BENCH_SECONDS.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${1:-$root/build-bench}"
bench="$build/bench/db_pool_bench"
[ -x "$bench" ] || {
  echo "run_db_bench.sh: $bench not built; configure with -DZELK_BENCH=ON -DCMAKE_BUILD_TYPE=Release" >&2
  exit 1
}

port="${ZELK_BENCH_PORT:-13399}"
datadir="$(mktemp -d /tmp/zelk-bench-db.XXXXXX)"
cleanup() {
  "$root/scripts/mariadb.sh" stop "$datadir" >/dev/null || true
  rm -rf "$datadir"
}
trap cleanup EXIT

"$root/scripts/mariadb.sh" start "$datadir" "$port" >/dev/null
password="bench_$(od -An -N8 -tx1 /dev/urandom | tr -d ' \n')"
"$root/scripts/mariadb.sh" create-db "$datadir" zelk_bench zelk_bench "$password" >/dev/null

ZELK_BENCH_DB_HOST=127.0.0.1 ZELK_BENCH_DB_PORT="$port" ZELK_BENCH_DB_USER=zelk_bench \
  ZELK_BENCH_DB_PASSWORD="$password" ZELK_BENCH_DB_NAME=zelk_bench "$bench"

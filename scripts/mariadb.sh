#!/usr/bin/env bash
# Private MariaDB instances for local runs and tests: its own data directory, socket and
# port on 127.0.0.1, never the distribution's system-wide service.
#
#   scripts/mariadb.sh start DATADIR PORT
#   scripts/mariadb.sh stop DATADIR
#   scripts/mariadb.sh status DATADIR
#   scripts/mariadb.sh create-db DATADIR DBNAME USER PASSWORD [--seed]
#
# The database root account is reachable only through DATADIR/mysqld.sock (no password; the
# data directory is private to the user running the server). TCP clients use the accounts
# that create-db makes. Works as root (the server then runs as root) and as an ordinary user.
set -euo pipefail

readonly SCRIPT_DIR="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
readonly REPO_DIR="$(cd "${SCRIPT_DIR}/.." && pwd)"
readonly START_TIMEOUT_S=60
readonly STOP_TIMEOUT_S=60
readonly MARKER=".zelk-initialized"

die() {
  echo "mariadb.sh: $*" >&2
  exit 1
}
note() { echo "mariadb.sh: $*"; }

usage() {
  cat >&2 <<'EOF'
usage: scripts/mariadb.sh start DATADIR PORT
       scripts/mariadb.sh stop DATADIR
       scripts/mariadb.sh status DATADIR
       scripts/mariadb.sh create-db DATADIR DBNAME USER PASSWORD [--seed]
EOF
  exit 2
}

need_tool() {
  command -v "$1" >/dev/null 2>&1 || die "'$1' not found; run scripts/setup.sh first"
}

# Absolute path of a directory that may not exist yet.
abs_dir() {
  case "$1" in
    /*) printf '%s\n' "$1" ;;
    *) printf '%s/%s\n' "$(pwd)" "$1" ;;
  esac
}

set_paths() {
  [ -n "$1" ] || die "DATADIR must not be empty"
  DATADIR="$(abs_dir "$1")"
  DATADIR="${DATADIR%/}"
  SOCKET="${DATADIR}/mysqld.sock"
  PIDFILE="${DATADIR}/mysqld.pid"
  ERRLOG="${DATADIR}/error.log"
  CNF="${DATADIR}/my.cnf"
}

# Client options for the root account over the private socket.
root_client() {
  local tool="$1"
  shift
  "${tool}" --no-defaults --protocol=SOCKET --socket="${SOCKET}" --user=root "$@"
}

# True while the process exists and is not a zombie waiting to be reaped.
alive() {
  local state
  state="$(sed -e 's/.*) //' "/proc/$1/stat" 2>/dev/null | cut -d' ' -f1)" || return 1
  [ -n "${state}" ] && [ "${state}" != "Z" ] && [ "${state}" != "X" ]
}

# The pid of the server of this data directory, if one is running; empty otherwise. A pid
# file whose process is gone or is no MariaDB server (pid reused) counts as not running.
server_pid() {
  local pid comm
  [ -f "${PIDFILE}" ] || return 0
  pid="$(tr -dc '0-9' <"${PIDFILE}" 2>/dev/null || true)"
  [ -n "${pid}" ] || return 0
  alive "${pid}" || return 0
  comm="$(cat "/proc/${pid}/comm" 2>/dev/null || true)"
  case "${comm}" in
    mariadbd | mysqld) printf '%s\n' "${pid}" ;;
  esac
}

pinging() {
  root_client mariadb-admin --connect-timeout=2 ping >/dev/null 2>&1
}

# Files left behind by a server that was killed: they would block or confuse the next start.
clear_stale_files() {
  rm -f "${PIDFILE}" "${SOCKET}" "${SOCKET}.lock"
}

port_in_use() {
  local port="$1"
  if command -v ss >/dev/null 2>&1; then
    ss -Hltn "sport = :${port}" 2>/dev/null | grep -q .
  else
    (exec 3<>"/dev/tcp/127.0.0.1/${port}") 2>/dev/null
  fi
}

# Serialises start/stop/create-db on one data directory (two starts racing would both
# try to initialise it).
lock_datadir() {
  mkdir -p "${DATADIR}"
  exec 9>"${DATADIR}/.zelk-lock"
  flock -w 120 9 || die "another mariadb.sh is still working on ${DATADIR}"
}

datadir_has_foreign_files() {
  find "${DATADIR}" -mindepth 1 -maxdepth 1 ! -name '.zelk-lock' ! -name "${MARKER}" \
    -print -quit | grep -q .
}

initialize() {
  local -a user_opt=()
  if [ "$(id -u)" -eq 0 ]; then user_opt=(--user=root); fi
  if datadir_has_foreign_files; then
    die "${DATADIR} is not empty and was not initialised by this script; remove it or pick another directory"
  fi
  note "initialising ${DATADIR}"
  # Only root@localhost (the socket) stays; the root accounts for 127.0.0.1, ::1 and the
  # host name that the installer makes have no password and would be open to every local
  # user over TCP.
  local extra="${DATADIR}/.zelk-init.sql"
  cat >"${extra}" <<'EOF'
DELETE FROM mysql.global_priv WHERE User = '' OR (User = 'root' AND Host <> 'localhost');
DELETE FROM mysql.proxies_priv WHERE User = '' OR (User = 'root' AND Host <> 'localhost');
EOF
  if ! mariadb-install-db --no-defaults "${user_opt[@]}" --datadir="${DATADIR}" \
    --auth-root-authentication-method=normal --skip-test-db --skip-name-resolve \
    --innodb-log-file-size=8M --extra-file="${extra}" >"${DATADIR}/install.log" 2>&1; then
    cat "${DATADIR}/install.log" >&2 || true
    rm -f "${extra}"
    die "mariadb-install-db failed (log above)"
  fi
  rm -f "${extra}"
  : >"${DATADIR}/${MARKER}"
}

write_config() {
  local port="$1"
  mkdir -p "${DATADIR}/files"
  {
    echo "# Written by scripts/mariadb.sh start; rewritten on every start."
    echo "[mariadbd]"
    if [ "$(id -u)" -eq 0 ]; then echo "user=root"; fi
    echo "datadir=${DATADIR}"
    echo "port=${port}"
    echo "bind-address=127.0.0.1"
    echo "socket=${SOCKET}"
    echo "pid-file=${PIDFILE}"
    echo "log-error=${ERRLOG}"
    echo "secure-file-priv=${DATADIR}/files"
    echo "skip-name-resolve"
    echo "skip-log-bin"
    echo "performance-schema=OFF"
    echo "character-set-server=utf8mb4"
    echo "collation-server=utf8mb4_unicode_ci"
    echo "max-connections=300"
    echo "innodb-buffer-pool-size=64M"
    echo "innodb-log-file-size=8M"
    # A development and test instance: losing the last second on a power cut is fine.
    echo "innodb-flush-log-at-trx-commit=2"
  } >"${CNF}"
}

cmd_start() {
  [ $# -eq 2 ] || usage
  set_paths "$1"
  local port="$2"
  [[ "${port}" =~ ^[0-9]+$ ]] && [ "${port}" -ge 1 ] && [ "${port}" -le 65535 ] ||
    die "PORT must be a number from 1 to 65535, got '${port}'"
  need_tool mariadbd
  need_tool mariadb-install-db
  need_tool mariadb-admin
  # The kernel limits a socket path to 107 bytes.
  [ "${#SOCKET}" -le 107 ] || die "socket path too long (${#SOCKET} > 107 bytes): ${SOCKET}"
  lock_datadir

  local pid
  pid="$(server_pid)"
  if [ -n "${pid}" ]; then
    if wait_until_up "${pid}"; then
      local running_port
      running_port="$(sed -n 's/^port=//p' "${CNF}" 2>/dev/null || true)"
      if [ -n "${running_port}" ] && [ "${running_port}" != "${port}" ]; then
        die "already running on ${DATADIR} with port ${running_port}, not ${port}; stop it first"
      fi
      note "already running (pid ${pid}) on ${DATADIR}"
      return 0
    fi
    die "a server (pid ${pid}) owns ${DATADIR} but does not answer; see ${ERRLOG}"
  fi
  clear_stale_files

  if port_in_use "${port}"; then
    die "port ${port} on this machine is already in use; choose another PORT"
  fi
  [ -f "${DATADIR}/${MARKER}" ] || initialize
  # Root needs no password on the socket inside: nobody else may reach it.
  chmod 700 "${DATADIR}"
  write_config "${port}"

  local errlog_start=0
  [ -f "${ERRLOG}" ] && errlog_start="$(wc -l <"${ERRLOG}")"
  # Detached from our standard streams and from the lock: a caller that waits for them
  # (CTest) must not wait for the server.
  setsid mariadbd --defaults-file="${CNF}" </dev/null >>"${DATADIR}/mariadbd.out" 2>&1 9>&- &
  local child=$!
  if ! wait_until_up "${child}"; then
    if alive "${child}"; then
      kill -TERM "${child}" 2>/dev/null || true
    fi
    echo "---- ${ERRLOG} (this start) ----" >&2
    tail -n "+$((errlog_start + 1))" "${ERRLOG}" 2>/dev/null | tail -n 30 >&2 || true
    die "server did not come up on port ${port} within ${START_TIMEOUT_S} s"
  fi
  note "running (pid ${child}) on 127.0.0.1:${port}, socket ${SOCKET}"
}

# Polls until the server answers, for at most START_TIMEOUT_S; fails early when the
# process ends.
wait_until_up() {
  local pid="$1" i
  for ((i = 0; i < START_TIMEOUT_S * 5; i++)); do
    if pinging; then return 0; fi
    alive "${pid}" || return 1
    sleep 0.2
  done
  return 1
}

wait_until_gone() {
  local pid="$1" tenths="$2" i
  for ((i = 0; i < tenths; i++)); do
    alive "${pid}" || return 0
    sleep 0.1
  done
  ! alive "${pid}"
}

cmd_stop() {
  [ $# -eq 1 ] || usage
  set_paths "$1"
  [ -d "${DATADIR}" ] || {
    note "nothing to stop: ${DATADIR} does not exist"
    return 0
  }
  lock_datadir
  local pid
  pid="$(server_pid)"
  if [ -z "${pid}" ]; then
    clear_stale_files
    note "not running on ${DATADIR}"
    return 0
  fi
  if ! root_client mariadb-admin --connect-timeout=5 shutdown >/dev/null 2>&1; then
    note "shutdown over the socket failed; sending SIGTERM to ${pid}"
    kill -TERM "${pid}" 2>/dev/null || true
  fi
  if ! wait_until_gone "${pid}" $((STOP_TIMEOUT_S * 10)); then
    note "server ${pid} did not stop within ${STOP_TIMEOUT_S} s; killing it"
    kill -KILL "${pid}" 2>/dev/null || true
    wait_until_gone "${pid}" 100 || die "could not end server ${pid}"
  fi
  clear_stale_files
  note "stopped"
}

cmd_status() {
  [ $# -eq 1 ] || usage
  set_paths "$1"
  local pid
  pid="$(server_pid)"
  if [ -n "${pid}" ] && pinging; then
    note "running (pid ${pid}) on ${DATADIR}"
    return 0
  fi
  note "not running on ${DATADIR}"
  return 3
}

sql_string() {
  # Single-quoted SQL literal: backslashes and quotes doubled/escaped.
  local s="${1//\\/\\\\}"
  s="${s//\'/\\\'}"
  printf "'%s'" "${s}"
}

cmd_create_db() {
  [ $# -eq 4 ] || [ $# -eq 5 ] || usage
  set_paths "$1"
  local db="$2" user="$3" password="$4" seed=0
  if [ $# -eq 5 ]; then
    [ "$5" = "--seed" ] || usage
    seed=1
  fi
  [[ "${db}" =~ ^[A-Za-z0-9_]{1,64}$ ]] || die "DBNAME may hold only letters, digits and _ (1-64)"
  [[ "${user}" =~ ^[A-Za-z0-9_]{1,32}$ ]] || die "USER may hold only letters, digits and _ (1-32)"
  case "${user}" in
    root | mysql | mariadb.sys) die "USER must not be a system account" ;;
  esac
  case "${db}" in
    mysql | sys | information_schema | performance_schema) die "DBNAME must not be a system schema" ;;
  esac
  [ -n "${password}" ] || die "PASSWORD must not be empty"
  need_tool mariadb
  [ -f "${REPO_DIR}/db/schema.sql" ] || die "missing ${REPO_DIR}/db/schema.sql"
  if [ "${seed}" -eq 1 ]; then
    [ -f "${REPO_DIR}/db/seed.sql" ] || die "missing ${REPO_DIR}/db/seed.sql"
  fi
  [ -n "$(server_pid)" ] && pinging || die "no server running on ${DATADIR}; run: $0 start ${DATADIR} PORT"
  lock_datadir

  local pw host
  pw="$(sql_string "${password}")"
  # Statements go through standard input so that the password never shows in a process list.
  {
    echo "DROP DATABASE IF EXISTS \`${db}\`;"
    echo "CREATE DATABASE \`${db}\` CHARACTER SET utf8mb4 COLLATE utf8mb4_unicode_ci;"
    for host in 127.0.0.1 localhost; do
      echo "CREATE USER IF NOT EXISTS '${user}'@'${host}' IDENTIFIED BY ${pw};"
      echo "ALTER USER '${user}'@'${host}' IDENTIFIED BY ${pw};"
      echo "GRANT ALL PRIVILEGES ON \`${db}\`.* TO '${user}'@'${host}';"
    done
  } | root_client mariadb --batch || die "could not create database ${db} or user ${user}"

  root_client mariadb --batch "${db}" <"${REPO_DIR}/db/schema.sql" ||
    die "loading db/schema.sql into ${db} failed"
  if [ "${seed}" -eq 1 ]; then
    root_client mariadb --batch "${db}" <"${REPO_DIR}/db/seed.sql" ||
      die "loading db/seed.sql into ${db} failed"
  fi
  note "database ${db} ready for ${user}@127.0.0.1$([ "${seed}" -eq 1 ] && echo ' (seeded)')"
}

[ $# -ge 1 ] || usage
command="$1"
shift
case "${command}" in
  start) cmd_start "$@" ;;
  stop) cmd_stop "$@" ;;
  status) cmd_status "$@" ;;
  create-db) cmd_create_db "$@" ;;
  -h | --help | help) usage ;;
  *) usage ;;
esac

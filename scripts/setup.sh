#!/usr/bin/env bash
# Installs every Debian package that building, running and testing the server needs.
# Idempotent: packages already present are left alone; the package lists are refreshed once.
set -euo pipefail

PACKAGES=(
  build-essential cmake pkg-config
  libmariadb-dev mariadb-server mariadb-client
  liblua5.4-dev
  libssl-dev
  googletest libgtest-dev libgmock-dev
  libbenchmark-dev
  python3
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  echo "setup: all packages present"
  exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
echo "setup: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -q
# The distribution's mariadb-server package would start a system-wide server; we run our
# own private instances, so keep the packaged service from starting where possible.
if [ ! -e /usr/sbin/policy-rc.d ]; then
  printf '#!/bin/sh\nexit 101\n' | $SUDO tee /usr/sbin/policy-rc.d >/dev/null
  $SUDO chmod +x /usr/sbin/policy-rc.d
  trap '$SUDO rm -f /usr/sbin/policy-rc.d' EXIT
fi
$SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"

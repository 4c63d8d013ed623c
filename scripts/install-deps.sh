#!/usr/bin/env bash
# Installs every Debian package that building, the demo and the tests need.
# Safe to run again: apt-get skips what is already there.
#   --fuzz   also clang and its libFuzzer and sanitizer runtimes, for scripts/fuzz.sh only
set -euo pipefail
packages=(
  build-essential cmake pkg-config git
  libpq-dev postgresql postgresql-client unixodbc-dev odbc-postgresql
  libssl-dev openssl libarchive-dev zlib1g-dev libdeflate-dev libcurl4-openssl-dev libgmime-3.0-dev
  libpugixml-dev libcli11-dev libsystemd-dev libfmt-dev nlohmann-json3-dev
  libgtest-dev googletest
  python3 zip unzip gzip tmux procps iproute2 locales
  exim4-daemon-light dovecot-core dovecot-pop3d
  lintian dpkg-dev fakeroot systemd python3-yaml
  systemd-container debootstrap zstd
)
if [ "${1:-}" = --fuzz ]; then packages+=(clang libclang-rt-14-dev); fi
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  if [ "$(id -u)" != 0 ]; then
    echo "install-deps: missing Debian packages; install them as root: apt-get install ${missing[*]}" >&2
    exit 1
  fi
  echo "install-deps: installing ${missing[*]}" >&2
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

#!/usr/bin/env bash
# Installs what is needed, builds, starts a private PostgreSQL cluster with the reference
# OC database as a template, runs every test with CTest, and stops what it started.
# Exits non-zero when a test fails.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
scripts/install-deps.sh
scripts/build.sh

work=$(mktemp -d /tmp/zun-test.XXXXXX)
chmod 755 "$work"
cleanup() {
  "$root/scripts/pgcluster.sh" stop "$work/pg" || true
  [ -x "$root/scripts/mailservers.sh" ] && "$root/scripts/mailservers.sh" stop "$work/mail" >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT
eval "$(scripts/pgcluster.sh start "$work/pg")"
# Every database test copies this template, so each test starts from the same known state.
createdb zun_template
PGDATABASE=zun_template db/load.sh >"$work/load.log" 2>&1 || { cat "$work/load.log" >&2; exit 1; }
export ZUN_TEST_TEMPLATE_DB=zun_template
if [ -x scripts/mailservers.sh ]; then
  eval "$(scripts/mailservers.sh start "$work/mail")"
fi
export ZUN_TEST_WORK_DIR="$work"
cd build
ctest --output-on-failure -j2 --timeout 600 "$@"

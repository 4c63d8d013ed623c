#!/usr/bin/env bash
# Installs what is needed, builds, starts a private PostgreSQL cluster with the reference
# OC database as a template, runs every test with CTest, and stops what it started.
# Exits non-zero when a test fails; arguments go to ctest (e.g. -R export).
cd "$(dirname "$0")/.."
. scripts/steps.sh
root=$(pwd)

step "install Debian packages"
scripts/install-deps.sh
step "build everything"
scripts/build.sh

step "start a private PostgreSQL cluster"
work=$(mktemp -d /tmp/zun-test.XXXXXX)
chmod 755 "$work"
at_exit 'rm -rf "$work"'
at_exit '"$root/scripts/pgcluster.sh" stop "$work/pg"'
pg_env=$(scripts/pgcluster.sh start "$work/pg")
eval "$pg_env"

step "load the reference OC database as the tests' template"
# Every database test copies this template, so each test starts from the same known state.
createdb zun_template
PGDATABASE=zun_template db/load.sh >"$work/load.log" 2>&1 || { cat "$work/load.log" >&2; exit 1; }
export ZUN_TEST_TEMPLATE_DB=zun_template
if [ -x scripts/mailservers.sh ]; then
  step "start the test mail servers"
  at_exit '"$root/scripts/mailservers.sh" stop "$work/mail" >/dev/null 2>&1'
  mail_env=$(scripts/mailservers.sh start "$work/mail")
  eval "$mail_env"
fi
export ZUN_TEST_WORK_DIR="$work"

step "run the tests (ctest)"
cd build
ctest --output-on-failure -j2 --timeout 600 "$@"

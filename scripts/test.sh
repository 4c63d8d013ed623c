#!/usr/bin/env bash
# Installs what is needed, builds, starts a private PostgreSQL cluster with the reference
# OC database as a template, runs every test with CTest, and stops what it started.
# Exits non-zero when a test fails; arguments go to ctest (e.g. -R export).
#   scripts/test.sh --sanitize [ARGS]   the same suite built with AddressSanitizer and UBSan
#                                       (build-asan/; its tests run its own programs)
# The whole suite run as root (CI) also builds the Debian package and tests it installed
# (scripts/package-test.sh).
cd "$(dirname "$0")/.."
. scripts/steps.sh
root=$(pwd)

build=build
sanitize=()
if [ "${1:-}" = --sanitize ]; then
  shift
  build=build-asan
  sanitize=(--sanitize)
  # A leak, a bad access or undefined behaviour ends the program with a report and a failed
  # test. Forked programs inherit these settings. The quarantine of freed memory is cut from
  # 256 MB to 16 MB: still far more than any object's life here, and the tests that measure
  # peak memory (streaming a million rows in a few MB) then measure the code, not ASan.
  # A report exits with 86, so a test that expects a program to fail (exit 1) still fails on it.
  export ASAN_OPTIONS=detect_leaks=1:check_initialization_order=1:strict_init_order=1:quarantine_size_mb=16:exitcode=86
  export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1:exitcode=86
  export LSAN_OPTIONS="suppressions=$root/scripts/lsan-suppressions.txt:print_suppressions=0"
fi

step "install Debian packages"
scripts/install-deps.sh
step "build everything${sanitize:+ with sanitizers}"
scripts/build.sh "${sanitize[@]}"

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

step "run the tests (ctest${sanitize:+, sanitizers})"
(cd "$build" && ctest --output-on-failure -j2 --timeout 600 "$@")

if ((!$# && !${#sanitize[@]})) && [ "$(id -u)" = 0 ]; then
  step "build, install, check and remove the Debian package"
  scripts/package-test.sh
fi

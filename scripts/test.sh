#!/usr/bin/env bash
# Installs what is needed, builds, starts a private PostgreSQL cluster with the reference
# OC database as a template, runs every test with CTest, and stops what it started.
# Exits non-zero when a test fails; arguments go to ctest (e.g. -R export).
#   scripts/test.sh --sanitize [ARGS]   the same suite built with AddressSanitizer and UBSan
#                                       (build-asan/; its tests run its own programs)
# The whole suite run as root (CI) also builds the Debian package, tests it installed
# (scripts/package-test.sh) and under a real systemd in a container (scripts/systemd-test.sh).
# A skipped test fails the run unless tests/skips-allowed.txt names it with its reason.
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
if [ "$(id -u)" = 0 ]; then
  step "mount a second file system for the copies across file systems"
  # The work folder and a tmpfs of this run's own are two file systems wherever the suite runs.
  mkdir "$work/other-fs"
  if mount -t tmpfs -o size=256m,mode=0755 zun-test-other-fs "$work/other-fs"; then
    at_exit 'umount "$work/other-fs"'
    export ZUN_TEST_OTHER_FS="$work/other-fs"
  else
    echo "test.sh: cannot mount a tmpfs; the copies across file systems use /dev/shm" >&2
  fi
fi

step "run the tests (ctest${sanitize:+, sanitizers})"
(cd "$build" && ctest --output-on-failure -j2 --timeout 600 --output-junit "$work/ctest.xml" "$@")

skipped_scripts=()
if ((!$# && !${#sanitize[@]})) && [ "$(id -u)" = 0 ]; then
  step "build, install, check and remove the Debian package"
  scripts/package-test.sh
  step "the Debian package under a real systemd"
  set +e
  scripts/systemd-test.sh "$(ls build-deb/zun-exchange_*_amd64.deb)"
  rc=$?
  set -e
  # 77: this machine cannot boot a container (the script said why); the skip check decides.
  if ((rc == 77)); then skipped_scripts+=(systemd-test); elif ((rc != 0)); then exit "$rc"; fi
fi

step "check that no test was skipped without a reason"
python3 scripts/check-skips.py "$work/ctest.xml" tests/skips-allowed.txt "${skipped_scripts[@]}"
